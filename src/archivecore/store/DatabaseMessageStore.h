#pragma once

#include <QObject>

#include <chrono>
#include <cstddef>
#include <functional>

class QTimer;

namespace qel::archive::store {

// Keeps a collector's records on the store thread and writes them as one batch every minute (or the
// subclass's period) and at each stop. Invariants: records are appended in the order posted; a flush writes
// the whole cache in one call, also when it is empty.
class DatabaseMessageStore : public QObject
{
public:
    static constexpr int flushIntervalMs = 60000;
    // How long the last write of a store whose source goes away is tried again while it fails.
    static constexpr std::chrono::milliseconds lastWriteRetryWindow{30000};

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
    // On the store thread, once the store has stopped for good (its source goes away): while records are
    // cached, writes them again every retryIntervalMs until they are written or `within` has passed. The
    // thread runs none of its events meanwhile. True when nothing is left unwritten.
    bool writeRemaining(std::chrono::milliseconds within);
    // Tells whether the store's connection is open (any thread may ask): while it is not, a flush keeps the
    // cache without trying, so that an outage costs no failed write and no ERROR a second. Without one every
    // flush tries.
    void setConnectionCheck(std::function<bool()> connected);
    // The service's stop has counted what the store still holds in its one record of what was lost: the
    // store's own record at its end would count it twice. Before the store's end, from the thread that ends it.
    void setLossReported();
    bool lossReported() const;

protected:
    // How long a failed write waits before it is tried again by writeRemaining: the running store's own pace.
    virtual int retryIntervalMs() const;
    void initFlushTimer();
    // Between startStore() and stopStore().
    bool isRunning() const;
    // A flush before the period is up, for a subclass whose cache is full enough; the next timed flush then
    // comes a whole period after this one.
    void flushAhead();
    // False only when the connection check says the connection is not open.
    bool connectionOpen() const;

private:
    QTimer* m_flushTimer;
    int m_deviceIdInDb;
    std::function<bool()> m_connected;
    bool m_lossReported = false;
};

} // namespace qel::archive::store
