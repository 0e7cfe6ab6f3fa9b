/*
 * Drives the periodic writing of a record cache that the subclass holds. The timer calls the
 * subclass's flushStorage() between startStore() and stopStore(); stopping writes once more, and
 * writeRemaining() can then keep trying for a limited time. The timer functions belong on the
 * thread the store lives on.
 */
#include "archivecore/store/DatabaseMessageStore.h"

#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>

namespace qel::archive::store {

// The timer is a child of the store, so it follows the store to another thread and is deleted with
// it.
DatabaseMessageStore::DatabaseMessageStore(int deviceIdInDb, QObject* parent)
    : QObject(parent)
    , m_flushTimer(new QTimer(this))
    , m_deviceIdInDb(deviceIdInDb)
{
    initFlushTimer();
}

std::size_t DatabaseMessageStore::cacheSize() const
{
    return 100;
}

int DatabaseMessageStore::deviceIdInDb() const
{
    return m_deviceIdInDb;
}

void DatabaseMessageStore::startStore()
{
    m_flushTimer->start();
}

void DatabaseMessageStore::stopStore()
{
    m_flushTimer->stop();
    flushStorage();
}

void DatabaseMessageStore::setFlushInterval(int milliseconds)
{
    m_flushTimer->setInterval(milliseconds);
}

// The cache is checked before the time, so a last try that succeeds at the deadline still gives
// true. With 1000 ms between tries and a window of 2500 ms the pauses are about 1000, 1000 and 500
// ms, each followed by a flush.
bool DatabaseMessageStore::writeRemaining(std::chrono::milliseconds within)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + within;
    while (currentCacheSize() > 0) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        // A pause, not a wait on a condition: what ends it is the database coming back, which nobody signals.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(retryIntervalMs()),
                                                              deadline - now));
        flushStorage();
    }
    return true;
}

void DatabaseMessageStore::setConnectionCheck(std::function<bool()> connected)
{
    m_connected = std::move(connected);
}

void DatabaseMessageStore::setLossReported()
{
    m_lossReported = true;
}

bool DatabaseMessageStore::lossReported() const
{
    return m_lossReported;
}

bool DatabaseMessageStore::connectionOpen() const
{
    return !m_connected || m_connected();
}

int DatabaseMessageStore::retryIntervalMs() const
{
    return 1000;
}

bool DatabaseMessageStore::isRunning() const
{
    return m_flushTimer->isActive();
}

void DatabaseMessageStore::flushAhead()
{
    flushStorage();
    // Calling start() on a running timer begins its period anew; the check keeps a stopped store
    // stopped.
    if (m_flushTimer->isActive()) {
        m_flushTimer->start();
    }
}

void DatabaseMessageStore::initFlushTimer()
{
    m_flushTimer->setInterval(flushIntervalMs);
    connect(m_flushTimer, &QTimer::timeout, this, [this]() { flushStorage(); });
}

} // namespace qel::archive::store
