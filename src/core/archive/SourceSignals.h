#pragma once

#include <QObject>
#include <QString>

namespace qel::archive::core {

// What a source reports about itself.
class SourceSignals : public QObject
{
    Q_OBJECT

public:
    explicit SourceSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void nameChanged(QString name);
    void hostChanged(QString host);
};

} // namespace qel::archive::core
