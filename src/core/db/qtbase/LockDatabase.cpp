#include "core/db/qtbase/LockDatabase.h"

#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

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

std::atomic<long long>& waitTimeoutMs()
{
    static std::atomic<long long> value{LockDatabase::defaultWaitTimeout.count()};
    return value;
}

} // namespace

LockDatabase::LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, bool withTimeout,
                           const qelcore::SourceLocation& location)
    : m_location(location)
    , m_mutex(mutex)
    , m_connectionName(connectionName)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Start lock DB '" << m_connectionName
                                     << "' connection, timeout:" << (withTimeout ? "yes" : "no") << " "
                                     << fileName(m_location.file) << ":" << m_location.line << " " << m_location.function
                                     << " ... ";
    if (withTimeout) {
        m_locked = m_mutex.try_lock_until(std::chrono::steady_clock::now() + waitTimeout());
        // A single try that misses only finds the connection busy; a wait that ends without it is a failure.
        if (!m_locked) {
            FailureWatch::report();
        }
    } else {
        m_locked = m_mutex.try_lock();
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
    APPKIT_LOG(SeverityLevel::TRACE) << "Refused lock of DB '" << m_connectionName << "' connection: given up "
                                     << fileName(m_location.file) << ":" << m_location.line;
}

LockDatabase::~LockDatabase()
{
    if (!m_locked) {
        return;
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

void LockDatabase::setWaitTimeoutForTesting(std::chrono::milliseconds timeout)
{
    waitTimeoutMs().store(timeout.count());
}

} // namespace qel::db
