#pragma once

#include "core/db/qtbase/SourceLocation.h"

#include <chrono>
#include <mutex>
#include <string>

namespace qel::db {

// Scoped connection lock: either holds the connection's mutex for its whole life or never.
// Built in place by Database::lockConnection / lockConnectionWithoutTimeout; never copied or moved.
class LockDatabase
{
public:
    // withTimeout: wait up to waitTimeout() for the mutex; otherwise try it once.
    LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, bool withTimeout,
                 const qelcore::SourceLocation& location);
    // Never locked: the connection takes no more work.
    struct Refused
    {
    };
    LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, Refused,
                 const qelcore::SourceLocation& location);
    ~LockDatabase();

    LockDatabase(const LockDatabase&) = delete;
    LockDatabase(LockDatabase&&) = delete;
    LockDatabase& operator=(const LockDatabase&) = delete;
    LockDatabase& operator=(LockDatabase&&) = delete;

    bool isLocked() const;

    // How long a lock with time-out waits: 60 s.
    static constexpr std::chrono::milliseconds defaultWaitTimeout{std::chrono::seconds(60)};
    static std::chrono::milliseconds waitTimeout();
    // Tests only: shortens the wait of every lock taken afterwards in the process.
    static void setWaitTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    qelcore::SourceLocation m_location;
    std::timed_mutex& m_mutex;
    std::string m_connectionName;
    bool m_locked = false;
};

} // namespace qel::db
