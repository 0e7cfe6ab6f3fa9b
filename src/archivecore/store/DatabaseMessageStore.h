#pragma once

#include <QObject>

#include <cstddef>

class QTimer;

namespace qel::archive::store {

// Keeps a collector's records on the store thread and writes them as one batch every minute (or the
// subclass's period) and at each stop. Invariants: records are appended in the order posted; a flush writes
// the whole cache in one call, also when it is empty.
class DatabaseMessageStore : public QObject
{
public:
    static constexpr int flushIntervalMs = 60000;

    DatabaseMessageStore(int deviceIdInDb, QObject* parent);

    virtual int currentCacheSize() const = 0;
    virtual void flushStorage() = 0;

    // The room a fresh cache reserves.
    std::size_t cacheSize() const;
    int deviceIdInDb() const;

    void startStore();
    // Stops the timer and writes the cache at once.
    void stopStore();
    // Tests shorten the interval; the service uses one minute, the broadcast store its own period.
    void setFlushInterval(int milliseconds);

protected:
    void initFlushTimer();
    // Between startStore() and stopStore().
    bool isRunning() const;
    // A flush before the period is up, for a subclass whose cache is full enough; the next timed flush then
    // comes a whole period after this one.
    void flushAhead();

private:
    QTimer* m_flushTimer;
    int m_deviceIdInDb;
};

} // namespace qel::archive::store
