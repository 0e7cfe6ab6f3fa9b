/*
 * Takes a connection's timed mutex in the constructor and releases it in the destructor, with
 * m_locked telling which outcome holds in between. A waiting lock combines the process-wide
 * timeout with the calling thread's WaitBound deadline, and a wait that ends without the mutex is
 * reported to FailureWatch and QuietFailures on that thread. The constructor returns normally
 * either way, so callers must ask isLocked() before using the connection.
 */
#include "core/db/qtbase/LockDatabase.h"

#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qel::db {

using appkit::logger::SeverityLevel;

namespace {

// The file's name without its folders: a record names the caller, not where the tree was built.
const char* fileName(const char* path)
{
    const char* name = std::strrchr(path, '/');
    return name != nullptr ? name + 1 : path;
}

thread_local std::optional<std::chrono::steady_clock::time_point> threadDeadline;

std::atomic<long long>& waitTimeoutMs()
{
    static std::atomic<long long> value{LockDatabase::defaultWaitTimeout.count()};
    return value;
}

} // namespace

LockDatabase::LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, bool withTimeout,
                           const qelcore::SourceLocation& location, const std::function<std::string()>& databaseAway,
                           const std::function<std::function<void()>()>& onLocked)
    : m_location(location)
    , m_mutex(mutex)
    , m_connectionName(connectionName)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Start lock DB '" << m_connectionName
                                     << "' connection, timeout:" << (withTimeout ? "yes" : "no") << " "
                                     << fileName(m_location.file) << ":" << m_location.line << " " << m_location.function
                                     << " ... ";
    if (withTimeout) {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + waitTimeout();
        const auto bound = WaitBound::deadline();
        std::string away;
        // A bound at or past the full timeout changes nothing: with 90 s against a timeout of 60
        // s, one plain wait until the timeout is enough.
        if (!bound || *bound >= until) {
            m_locked = m_mutex.try_lock_until(until);
        } else {
            // A deadline already past turns this into a single try, so a free mutex is still
            // taken.
            m_locked = m_mutex.try_lock_until(*bound);
            // Past the bound only while the holders make progress; looked at again every slice.
            constexpr std::chrono::milliseconds slice{200};
            // The database is asked only after a missed try. A non-empty answer ends the loop and
            // stays in away for the reason text below.
            while (!m_locked && databaseAway && (away = databaseAway()).empty()) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= until) {
                    break;
                }
                // The minimum keeps the last slice within the timeout: with 50 ms left it waits 50
                // ms, not 200.
                m_locked = m_mutex.try_lock_until(std::min(until, now + slice));
            }
        }
        // A single try that misses only finds the connection busy; a wait that ends without it is a failure.
        if (!m_locked) {
            FailureWatch::report();
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            QuietFailures::noteReason("connection '" + m_connectionName + "' still busy with other work after "
                                      + std::to_string(waited.count()) + " ms"
                                      + (away.empty() ? std::string() : ": " + away));
        }
    } else {
        m_locked = m_mutex.try_lock();
    }
    if (m_locked && onLocked) {
        // Runs under the mutex, and only when it was taken; the function it returns may be empty,
        // which the destructor checks.
        m_beforeUnlock = onLocked();
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "Finish lock DB '" << m_connectionName << "' connection "
                                     << (m_locked ? "successfully " : "timeout ") << fileName(m_location.file) << ":"
                                     << m_location.line << " " << m_location.function;
}

LockDatabase::LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, Refused,
                           const qelcore::SourceLocation& location)
    : m_location(location)
    , m_mutex(mutex)
    , m_connectionName(connectionName)
{
    // m_locked keeps its initial false, so the destructor leaves the mutex alone.
    APPKIT_LOG(SeverityLevel::TRACE) << "Refused lock of DB '" << m_connectionName << "' connection: given up "
                                     << fileName(m_location.file) << ":" << m_location.line;
}

LockDatabase::~LockDatabase()
{
    if (!m_locked) {
        return;
    }
    // Has to come before the unlock: afterwards another thread may already be using the
    // connection.
    if (m_beforeUnlock) {
        m_beforeUnlock();
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "Unlock DB '" << m_connectionName << "' connection " << fileName(m_location.file)
                                     << ":" << m_location.line << " " << m_location.function;
    m_mutex.unlock();
}

bool LockDatabase::isLocked() const
{
    return m_locked;
}

std::chrono::milliseconds LockDatabase::waitTimeout()
{
    return std::chrono::milliseconds(waitTimeoutMs().load());
}

WaitBound::WaitBound(std::chrono::milliseconds bound)
    : m_outer(threadDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // An inner scope can only bring the deadline nearer: 10 s inside a fresh 2 s bound keeps the
    // outer deadline, while 1 s replaces it until the inner scope ends.
    threadDeadline = m_outer ? std::min(*m_outer, deadline) : deadline;
}

WaitBound::~WaitBound()
{
    threadDeadline = m_outer;
}

std::optional<std::chrono::steady_clock::time_point> WaitBound::deadline()
{
    return threadDeadline;
}

void LockDatabase::setWaitTimeoutForTesting(std::chrono::milliseconds timeout)
{
    waitTimeoutMs().store(timeout.count());
}

} // namespace qel::db
