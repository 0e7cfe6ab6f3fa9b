#pragma once

#include "core/db/qtbase/QtBaseDatabase.h"

#include "testsupport/TestDatabase.h"

#include "zef.net/StableLinkPolicySettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace qel::db::testing {

enum class Dialect
{
    Sqlite,
    Postgres
};

std::ostream& operator<<(std::ostream& stream, Dialect dialect);
std::string dialectName(const ::testing::TestParamInfo<Dialect>& info);

// The database connections' policy: unlimited tries, 1000 ms delay, 10 s to connect, 2 s of silence.
zef::net::StableLinkPolicySettings databasePolicy();
// The same with a short delay between tries, so that tests of retries run fast.
zef::net::StableLinkPolicySettings fastRetryPolicy();

// Makes connections of one dialect: SQLite files in a temporary folder, or the private PostgreSQL server.
class Databases
{
public:
    explicit Databases(Dialect dialect);

    Dialect dialect() const;
    // Configured, not opened.
    std::unique_ptr<QtBaseDatabase> create(const std::string& name,
                                           const zef::net::StableLinkPolicySettings& policy = fastRetryPolicy());
    // Opened at once (syncConnect); null when it did not open.
    std::unique_ptr<QtBaseDatabase> open(const std::string& name);
    // Parameters that never open: a file in a missing folder, or a database that does not exist.
    std::unique_ptr<QtBaseDatabase> createUnopenable(const std::string& name,
                                                     const zef::net::StableLinkPolicySettings& policy);
    std::string sqliteFile() const;

    // "CREATE TEMP TABLE" on PostgreSQL (one per connection, so that parallel runs never meet),
    // "CREATE TABLE" in the SQLite file.
    std::string createTable(const std::string& nameAndColumns) const;
    // A table with one column of every bound type: i, l, d, t, b, ts, dt.
    std::string createValuesTable() const;

private:
    Dialect m_dialect;
    QTemporaryDir m_folder;
};

// Runs the calling thread's events until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Holds a connection's lock on a thread of its own until released or destroyed.
class LockHolder
{
public:
    explicit LockHolder(Database& database);
    ~LockHolder();
    bool isLocked() const;
    // Returns once the lock is released.
    void release();

private:
    std::promise<void> m_release;
    std::thread m_thread;
    bool m_locked = false;
    bool m_released = false;
};

// Shortens the connection lock's wait for the life of the object.
class ShortLockWait
{
public:
    explicit ShortLockWait(std::chrono::milliseconds wait);
    ~ShortLockWait();
};

// Sets the process's local time zone (TZ) for the life of the object.
class LocalTimeZone
{
public:
    explicit LocalTimeZone(const char* zone);
    ~LocalTimeZone();

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Fixture of one open connection per test, parametrised by dialect; the test's own table is made by
// each test. Skips PostgreSQL cases when no server is configured.
class OpenDatabaseTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override;
    void TearDown() override;

    Dialect dialect() const { return GetParam(); }
    // The connection's name in every log text.
    static constexpr const char* name = "DB for tests";

    std::optional<Databases> m_databases;
    std::unique_ptr<QtBaseDatabase> m_database;
};

} // namespace qel::db::testing

// Skips a PostgreSQL case when no test server is configured (fails under CI).
#define QEL_REQUIRE_DIALECT(dialect)                                   \
    do {                                                               \
        if ((dialect) == ::qel::db::testing::Dialect::Postgres) {      \
            QEL_REQUIRE_POSTGRES();                                    \
        }                                                              \
    } while (false)
