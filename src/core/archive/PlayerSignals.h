#pragma once

#include <QDateTime>
#include <QObject>

namespace qel::archive::core {

// What a player reports: each change of its state, with the time it concerns.
class PlayerSignals : public QObject
{
    Q_OBJECT

public:
    explicit PlayerSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void stopped(QDateTime timestamp);
    void paused(QDateTime timestamp);
    void playing(QDateTime timestamp);
};

} // namespace qel::archive::core
