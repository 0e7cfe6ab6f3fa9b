#pragma once

#include <QObject>

namespace qel::archive::core {

// Signals of a buffer storage manager.
class BufferStorageManagerSignals : public QObject
{
    Q_OBJECT

public:
    explicit BufferStorageManagerSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void removeBuffersCompleted();
};

} // namespace qel::archive::core
