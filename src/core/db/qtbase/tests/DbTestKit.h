#pragma once

#include "core/db/qtbase/QtBaseDatabase.h"

#include "testsupport/DialectDatabase.h"
#include "testsupport/LogCapture.h"

#include "zef.net/StableLinkPolicySettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

namespace qel::db::testing {

using testsupport::Dialect;
using testsupport::dialectName;
using testsupport::LogCapture;

// The database connections' policy: unlimited tries, 1000 ms delay, 10 s to connect, 2 s of silence.
zef::net::StableLinkPolicySettings databasePolicy();
// The same with a short delay between tries, so that tests of retries run fast.
zef::net::StableLinkPolicySettings fastRetryPolicy();

// The dialect's database, whose connections retry fast unless told otherwise, and the tables these tests make.
class Databases : public testsupport::DialectDatabase
{
public:
    using DialectDatabase::DialectDatabase;

    // Configured, not opened.
    std::unique_ptr<QtBaseDatabase> create(const std::string& name,
                                           const zef::net::StableLinkPolicySettings& policy = fastRetryPolicy()) const;
    // Opened at once (syncConnect); null, with a test failure, when it did not open.
    std::unique_ptr<QtBaseDatabase> open(const std::string& name) const;

    // "CREATE TEMP TABLE" on PostgreSQL (one per connection, so that parallel runs never meet),
    // "CREATE TABLE" in the SQLite file.
    std::string createTable(const std::string& nameAndColumns) const;
    // A table with one column of every bound type: i, l, d, t, b, ts, dt.
    std::string createValuesTable() const;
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

// Fixture of one open connection per case of a table and dialect, the connection named by the test's fixture.
// Skips PostgreSQL cases when no server is configured.
template <class Case>
class OpenDatabaseCaseTest : public ::testing::TestWithParam<std::tuple<Dialect, Case>>
{
protected:
    explicit OpenDatabaseCaseTest(std::string name)
        : m_name(std::move(name))
    {
    }
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(std::get<0>(this->GetParam()));
        m_databases.emplace(std::get<0>(this->GetParam()));
        m_database = m_databases->open(m_name);
        ASSERT_TRUE(m_database);
    }

    const std::string m_name;
    std::optional<Databases> m_databases;
    std::unique_ptr<QtBaseDatabase> m_database;
};

} // namespace qel::db::testing
