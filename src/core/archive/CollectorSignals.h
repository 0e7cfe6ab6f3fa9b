#pragma once

#include <QDateTime>
#include <QObject>

namespace qel::archive::core {

// What a collector reports: when it started and when it stopped collecting.
class CollectorSignals : public QObject
{
    Q_OBJECT

public:
    explicit CollectorSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void collecting(QDateTime timestamp);
    void stopped(QDateTime timestamp);
};

} // namespace qel::archive::core
