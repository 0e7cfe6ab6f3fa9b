#pragma once

#include "core/db/qtbase/SourceLocation.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qel::db {

// Scoped connection lock: either holds the connection's mutex for its whole life or never.
// Built in place by Database::lockConnection / lockConnectionWithoutTimeout; never copied or moved.
class LockDatabase
{
public:
    // withTimeout: wait up to waitTimeout() for the mutex; otherwise try it once. Under a WaitBound the wait ends
    // at its deadline when databaseAway gives why the database cannot be had now (the server is away, another
    // client holds the file; empty while it can): only waiting behind work that makes progress goes on past it.
    // Without databaseAway the deadline always ends the wait.
    // onLocked runs once the mutex is held and gives what runs just before it is released (a session setting
    // made for the holder's thread and undone).
    LockDatabase(std::timed_mutex& mutex, const std::string& connectionName, bool withTimeout,
                 const qelcore::SourceLocation& location, const std::function<std::string()>& databaseAway = {},
                 const std::function<std::function<void()>()>& onLocked = {});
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
    std::function<void()> m_beforeUnlock;
};

// While one lives on a thread, what the database layer waits for there (a connection lock, another client's lock of
// an SQLite file) ends by its deadline: a caller that must answer soon (an operator's query) learns at once that the
// database cannot be had, while the stores, which keep their work, wait as long as before. Scopes nest; the earliest
// deadline holds.
class WaitBound
{
public:
    explicit WaitBound(std::chrono::milliseconds bound);
    ~WaitBound();
    WaitBound(const WaitBound&) = delete;
    WaitBound& operator=(const WaitBound&) = delete;

    // The calling thread's deadline, none outside every bound.
    static std::optional<std::chrono::steady_clock::time_point> deadline();

private:
    std::optional<std::chrono::steady_clock::time_point> m_outer;
};

} // namespace qel::db
