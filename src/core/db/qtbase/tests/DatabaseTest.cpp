/*
 * Runs the same connection tests against SQLite and PostgreSQL: names, failure reasons, the
 * connection lock, the state check, and the link that opens, closes and reopens a database. The
 * fixture holds the dialect's factory, from which a test takes connections that start closed; it
 * then either calls open, close and check itself or switches the link online and waits for its
 * state. What happened is read from the signals, from the captured log and from the connection
 * itself. Spies and captures count from their creation on, so the place where a test creates them
 * decides what its counts mean.
 */
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include "zef.net/StableLinkSignals.h"

#include <QSignalSpy>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;
using namespace std::chrono_literals;
using zef::net::StableLinkState;

// A connection of the test's dialect, not opened, with the signals it sends.
class Connection : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        m_databases.emplace(GetParam());
    }

    Dialect dialect() const { return GetParam(); }
    // The start expected of a Qt connection name; a number follows it, as in SQLITE4.
    std::string qtPrefix() const { return dialect() == Dialect::Sqlite ? "SQLITE" : "QPSQL"; }

    // Compares the present state only, so a state left again in between can be missed; tests that
    // care about the passage from state to state use a QSignalSpy.
    static bool waitForState(QtBaseDatabase& database, StableLinkState state, std::chrono::milliseconds timeout)
    {
        return waitUntil([&] { return database.linkState() == state; }, timeout);
    }

    // A value the opening scripts set: foreign keys on (SQLite), the session time zone (PostgreSQL).
    std::string sessionSetting(QtBaseDatabase& database) const
    {
        auto result = database.createStatement()->runSelect(
            dialect() == Dialect::Sqlite ? "PRAGMA foreign_keys" : "SHOW TIME ZONE");
        return result->next() ? result->getString(0) : std::string("<none>");
    }
    // SQLite, unless built otherwise, starts each connection with foreign keys off, so a 1 shows
    // that the opening scripts ran on this very connection.
    std::string expectedSessionSetting() const { return dialect() == Dialect::Sqlite ? "1" : "UTC"; }

    // Filled by SetUp after the dialect check, since the dialect is known only from the parameter;
    // the tests dereference it unasked.
    std::optional<Databases> m_databases;
};

// Numbers run per dialect. The other dialect's connection is created between first and second and
// must leave no gap: when first is SQLITE4, second is SQLITE5 and third SQLITE6. The first number
// is only required to be 1 or more, because earlier tests in the process may have used some.
TEST_P(Connection, NamesAreUniquePerDialectAndRemovedOnDestruction)
{
    auto first = m_databases->create("first");
    // Not covered by the fixture's dialect check; its connection is never opened here, as only the
    // name is needed.
    Databases other(dialect() == Dialect::Sqlite ? Dialect::Postgres : Dialect::Sqlite);
    auto ofTheOtherDialect = other.create("other");
    auto second = m_databases->create("second");
    auto third = m_databases->create("third");

    // Kept in a variable because first is destroyed before the name is looked up again.
    const QString firstName = first->qtConnectionName();
    ASSERT_TRUE(firstName.startsWith(QString::fromStdString(qtPrefix())));
    bool numbered = false;
    // toInt sets numbered to false for a rest that is no number, an empty one included.
    const int number = firstName.mid(static_cast<int>(qtPrefix().size())).toInt(&numbered);
    ASSERT_TRUE(numbered);
    EXPECT_GE(number, 1);
    // The other dialect counts on its own.
    EXPECT_EQ(second->qtConnectionName(), QString::fromStdString(qtPrefix()) + QString::number(number + 1));
    EXPECT_EQ(third->qtConnectionName(), QString::fromStdString(qtPrefix()) + QString::number(number + 2));
    EXPECT_FALSE(ofTheOtherDialect->qtConnectionName().startsWith(QString::fromStdString(qtPrefix())));

    EXPECT_EQ(first->connectionName(), "first");
    EXPECT_TRUE(QSqlDatabase::contains(firstName));
    // Opened first, so that the removal is tested on a connection whose driver was in use.
    ASSERT_TRUE(first->syncConnect());
    first.reset();
    EXPECT_FALSE(QSqlDatabase::contains(firstName));
    EXPECT_TRUE(QSqlDatabase::contains(second->qtConnectionName()));
}

// A transaction step on a connection that is not open (a server gone, a reopen not yet made) gets no text from Qt's
// drivers: the failure names why all the same, so that a writer's outage record never says "no reason given".
TEST_P(Connection, TransactionStepsOnAClosedConnectionNameTheirReason)
{
    auto database = m_databases->create("closed");
    // The lock can be had while the connection is closed, so the failures below come from the
    // closed connection and not from a missing lock.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    testsupport::LogCapture log;
    {
        const qel::db::QuietFailures quiet;
        EXPECT_FALSE(database->beginTransaction());
        EXPECT_EQ(quiet.reason(), "the database connection is not open");
    }
    {
        // A scope of its own, so that the reason read is the commit's and not one left by the
        // begin.
        const qel::db::QuietFailures quiet;
        EXPECT_FALSE(database->commitTransaction());
        EXPECT_EQ(quiet.reason(), "the database connection is not open");
    }
    // Inside a quiet scope the failure is told through the reason alone, without a WARNING or
    // ERROR record.
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// While a connection cannot open (a server away, a file that cannot be had), the work run on it meanwhile fails
// with no text of the driver's: every such failure, its record and the reason a quiet caller is given, names the
// open's failure, so that an outage's records (a provider's "queries fail: ...") say why.
TEST_P(Connection, FailuresWhileTheConnectionCannotOpenNameTheOpensFailure)
{
    LogCapture log;
    auto database = m_databases->createUnopenable("unopenable", fastRetryPolicy());
    database->openDatabase();
    ASSERT_FALSE(database->isConnected());
    // Taken right after the failed open; the later failures are compared with this text.
    const std::string openError = database->databaseError();
    // The driver's text begins after the parameters; SQLite's record adds the system's reason.
    const std::string driverText = openError.substr(openError.find(" error: ") + 8, 20);
    // Guards the searches below: an empty text would be found in every string and they would prove
    // nothing.
    ASSERT_EQ(driverText.size(), 20u) << openError;

    struct Case
    {
        const char* name;
        // Gives whether the work succeeded. For the select that is whether a first row came, since
        // runSelect never returns null and shows a failure as a result without rows.
        std::function<bool(Database&)> run;
        // The failure's record begins so.
        std::string record;
    };
    // The starts differ by kind: a statement's record has a space before the colon and quotes its
    // SQL, a transaction's has neither.
    const std::vector<Case> cases{
        {"prepare", [](Database& db) { return db.createStatement()->prepare("SELECT 1"); },
         "unopenable : Error prepare query: SELECT 1 error: "},
        {"select", [](Database& db) { return db.createStatement()->runSelect("SELECT 2")->next(); },
         "unopenable : Error run query: SELECT 2 error: "},
        {"execute", [](Database& db) { return db.createStatement()->execute("DELETE FROM t3"); },
         "unopenable : Error execute query: DELETE FROM t3 error: "},
        {"begin", [](Database& db) { return db.beginTransaction(); }, "unopenable: Can't start transaction, error: "},
    };
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    // Each case runs twice: first quietly, where the caller gets the reason, then aloud, where the
    // log must hold the same driver text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        {
            const FailureWatch watch;
            const QuietFailures quiet;
            EXPECT_FALSE(c.run(*database));
            // Quiet scopes mute the record, not the watch: code that asks whether something failed
            // must still learn of it.
            EXPECT_TRUE(watch.failed());
            reason = quiet.reason();
        }
        EXPECT_NE(reason.find(driverText), std::string::npos) << reason;
        // Drops what was captured so far, so that the single ERROR expected belongs to the second
        // run.
        log.clear();
        EXPECT_FALSE(c.run(*database));
        const auto records = log.messages(SeverityLevel::ERROR);
        ASSERT_EQ(records.size(), 1u) << log.dump();
        // rfind from position 0 matches at the very start only. The driver's text is then searched
        // behind that start, so that it has to follow the fixed words.
        EXPECT_EQ(records.front().rfind(c.record, 0), 0u) << records.front();
        EXPECT_NE(records.front().find(driverText, c.record.size()), std::string::npos) << records.front();
    }
}

TEST_P(Connection, CurrentUserIsTheLoginUserOrEmpty)
{
    auto database = m_databases->create("user");
    const auto settings = testsupport::pgTestSettings();
    // The settings are dereferenced for PostgreSQL alone, so the SQLite run does not depend on
    // them.
    EXPECT_EQ(database->currentUser(),
              dialect() == Dialect::Sqlite ? std::string() : settings->user.toStdString());
}

// A responding timeout, or none, and the number of errors that creating a connection with it must
// log.
struct RespondingCase
{
    std::optional<std::chrono::milliseconds> respondingTimeout;
    int expectedErrors;
};

// Has no ready-made connection, because the policy must be complete before the connection is
// created.
class RespondingTimeout : public ::testing::TestWithParam<std::tuple<Dialect, RespondingCase>>
{
};

TEST_P(RespondingTimeout, NotLongerThanTheCheckIntervalIsReportedOnce)
{
    const auto dialect = std::get<0>(GetParam());
    QEL_REQUIRE_DIALECT(dialect);
    Databases databases(dialect);
    auto policy = databasePolicy();
    policy.respondingTimeout = std::get<1>(GetParam()).respondingTimeout;
    // Starts before the creation, which is when the error is logged.
    LogCapture log;
    auto database = databases.create("timeouts", policy);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB check interval less than responding timeout"),
              std::get<1>(GetParam()).expectedErrors);
}

// The cases fix the boundary at 1000 ms: 500 and 1000 are reported, 1001 and 2000 are not, so a
// timeout equal to the check interval still counts as too short. Without a timeout there is
// nothing to report. Combine runs the five cases under both dialects, which makes ten tests.
INSTANTIATE_TEST_SUITE_P(Policies, RespondingTimeout,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::Values(RespondingCase{std::nullopt, 0},
                                                              RespondingCase{500ms, 1}, RespondingCase{1000ms, 1},
                                                              RespondingCase{1001ms, 0}, RespondingCase{2000ms, 0})));

TEST_P(Connection, SwitchedOnlineItOpensAndRunsItsOpeningScripts)
{
    auto database = m_databases->create("DB for providers");
    EXPECT_EQ(database->linkState(), StableLinkState::Offline);
    EXPECT_FALSE(database->isConnected());
    LogCapture log;
    // Created while still offline, so that entry 0 is the first change after switching online.
    QSignalSpy states(database->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged);

    database->switchToOnline();
    ASSERT_TRUE(waitForState(*database, StableLinkState::Connected, 10s));
    EXPECT_TRUE(database->isConnected());
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'DB for providers'"), 1);
    // Connecting and Connected make two; further changes are allowed, so only the first is checked
    // by position.
    ASSERT_GE(states.count(), 2);
    EXPECT_EQ(states.at(0).at(0).value<StableLinkState>(), StableLinkState::Connecting);
    EXPECT_EQ(sessionSetting(*database), expectedSessionSetting());

    database->switchToOffline();
    ASSERT_TRUE(waitForState(*database, StableLinkState::Offline, 10s));
    EXPECT_FALSE(database->isConnected());
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Closed database 'DB for providers'"), 1);
}

TEST_P(Connection, ConnectionFoundClosedIsReopenedWithItsSessionSettings)
{
    auto database = m_databases->create("reopened");
    database->switchToOnline();
    ASSERT_TRUE(waitForState(*database, StableLinkState::Connected, 10s));
    // Starts after the first open, so the one "Opened database" record expected below is the
    // reopen's.
    LogCapture log;
    QSignalSpy states(database->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged);

    // Closed behind the controller's back: the next check notices it and the link reconnects.
    database->closeDatabase();
    // The wait for Disconnected has to come first: until a check has noticed the close, the link
    // still says Connected, and the second wait would end at once without any reopen.
    ASSERT_TRUE(waitForState(*database, StableLinkState::Disconnected, 5s));
    ASSERT_TRUE(waitForState(*database, StableLinkState::Connected, 10s));
    EXPECT_TRUE(database->isConnected());
    EXPECT_GE(log.count(SeverityLevel::INFO, "Database connection interrupted for 'reopened'"), 1);
    // Checks during the pause do not fail the reopen: one reopen.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'reopened'"), 1) << log.dump();
    // Session settings belong to one connection and are lost with it, so the right value here
    // shows that the scripts ran again for the reopen.
    EXPECT_EQ(sessionSetting(*database), expectedSessionSetting());
}

TEST_P(Connection, InterruptionReportedBeforeALaterOpenDoesNotFailThatOpen)
{
    auto database = m_databases->create("stale report");
    database->switchToOnline();
    ASSERT_TRUE(waitForState(*database, StableLinkState::Connected, 10s));
    // Created once the link is connected, so every change it counts would come from the late
    // report.
    QSignalSpy states(database->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged);
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    LogCapture log;

    // Found closed, then opened again before the report reached the controller: what happens when
    // a check and the reconnect after the pause run in the same pass of the event loop.
    database->closeDatabase();
    database->checkDatabaseState();
    database->openDatabase();
    // The spy hears the signal during the check itself, whereas the controller has yet to handle
    // it.
    EXPECT_EQ(interrupted.count(), 1);
    // Queued behind the report and the open on the same thread, so it runs after both were handled.
    bool handled = false;
    QMetaObject::invokeMethod(database->linkSignals(), [&handled] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return handled; }, 5s));
    EXPECT_EQ(database->linkState(), StableLinkState::Connected);
    EXPECT_TRUE(database->isConnected());
    // The state alone would not do: a link that dropped and recovered would also read Connected,
    // but would leave entries here.
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Connection failed"), 0) << log.dump();
}

// A check that cannot have the lock takes the holder's work for a sign of life and sends
// databaseResponded. The connection is not open here, so a check that did look at it would send
// databaseInterrupted instead, as the next test shows.
TEST_P(Connection, CheckOfABusyConnectionCountsItAliveWithoutTouchingIt)
{
    auto database = m_databases->create("busy");
    QSignalSpy responded(database.get(), &QtBaseDatabase::databaseResponded);
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    LockHolder holder(*database);
    ASSERT_TRUE(holder.isLocked());
    LogCapture log;

    database->checkDatabaseState();
    EXPECT_EQ(responded.count(), 1);
    EXPECT_EQ(interrupted.count(), 0);
    // Closed, and left closed: the check did not look at it.
    EXPECT_FALSE(database->isConnected());
    // The check's refused try for the lock leaves this one record.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Finish lock DB 'busy' connection timeout "), 1);
}

TEST_P(Connection, CheckOfAnOpenConnectionRespondsAndOfAClosedOneInterrupts)
{
    auto database = m_databases->create("checked");
    QSignalSpy responded(database.get(), &QtBaseDatabase::databaseResponded);
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    LogCapture log;

    database->checkDatabaseState();
    EXPECT_EQ(interrupted.count(), 1);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Database connection interrupted for 'checked'"), 1);

    ASSERT_TRUE(database->syncConnect());
    database->checkDatabaseState();
    // The counts run over the whole test: the second check adds the one response, and the
    // interruption remains that of the first check.
    EXPECT_EQ(responded.count(), 1);
    EXPECT_EQ(interrupted.count(), 1);
}

TEST_P(Connection, BeforeGoingOnlineTheTimerReportsInterruptedEverySecondAndLogsItOnce)
{
    LogCapture log;
    auto database = m_databases->create("idle");
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    // Two ticks, one second apart, are due after about two seconds; the rest of the 3500 ms is
    // slack for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return interrupted.count() >= 2; }, 3500ms));
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Database connection interrupted for 'idle'"), 1);
    // The first report of an outage is logged at INFO and each repeat at DEBUG: three signals make
    // one INFO and two DEBUG records.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Database connection interrupted for 'idle'"), interrupted.count() - 1);
    // The controller ignores it while offline.
    EXPECT_EQ(database->linkState(), StableLinkState::Offline);
}

TEST_P(Connection, FailedOpenIsLoggedAndRetriedAfterTheDelay)
{
    LogCapture log;
    auto database = m_databases->createUnopenable("unopenable", fastRetryPolicy());
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    // Read before going online, so it does not depend on a failed open. Twenty characters stay
    // within the fixed opening words, ahead of the parameters and the driver's text.
    const std::string expectedError = database->databaseError().substr(0, 20);
    database->switchToOnline();
    // The first failure is the outage's one ERROR; the tries after it are logged at DEBUG.
    ASSERT_TRUE(waitUntil(
        [&] { return log.count(SeverityLevel::ERROR, expectedError) + log.count(SeverityLevel::DEBUG, expectedError) >= 3; },
        10s));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, expectedError), 1) << log.dump();
    // Between the tries the link stays in Connecting, so a session sees one long attempt and not a
    // change per try.
    EXPECT_EQ(database->linkState(), StableLinkState::Connecting);
    EXPECT_FALSE(database->isConnected());
    // A lower bound, because the state check sends the same signal for a closed connection as a
    // failed open does.
    EXPECT_GE(interrupted.count(), 3);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database"), 0);

    const auto errors = log.messages(SeverityLevel::ERROR);
    // The full start of the record. SQLite is given a file in a directory that is missing: a test
    // file /tmp/x/a.db leads to /tmp/x/missing/archive.db. PostgreSQL is given a database name
    // that does not exist.
    const std::string prefix = dialect() == Dialect::Sqlite
        ? "Can't open SQLite db: " + m_databases->sqliteFile().substr(0, m_databases->sqliteFile().rfind('/'))
            + "/missing/archive.db error: "
        : "Can't open PostgreSQL database on host: " + testsupport::pgTestSettings()->host.toStdString()
            + " database name: qel_no_such_database user: " + testsupport::pgTestSettings()->user.toStdString()
            + " error: ";
    const auto first = std::find_if(errors.begin(), errors.end(),
                                    [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    ASSERT_NE(first, errors.end()) << errors.front();
    EXPECT_GT(first->size(), prefix.size()) << "the driver's error text ends the record";
    if (dialect() == Dialect::Postgres) {
        // Host, database name and user may appear in the record, the password must not.
        EXPECT_EQ(first->find(testsupport::pgTestSettings()->password.toStdString()), std::string::npos);
    }

    // Going offline has to work from Connecting too, in the middle of the retries.
    database->switchToOffline();
    ASSERT_TRUE(waitForState(*database, StableLinkState::Offline, 5s));
}

TEST_P(Connection, OpenWithoutTheLockFailsAndInterrupts)
{
    // Cuts the wait for the lock to 300 ms, so that the refused open ends soon.
    const ShortLockWait shortWait(300ms);
    auto database = m_databases->create("locked out");
    QSignalSpy opened(database.get(), &QtBaseDatabase::databaseOpened);
    QSignalSpy interrupted(database.get(), &QtBaseDatabase::databaseInterrupted);
    LockHolder holder(*database);
    LogCapture log;
    database->openDatabase();
    EXPECT_FALSE(database->isConnected());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(interrupted.count(), 1);
    // databaseError() is read after the failure, so the record must contain the very text that the
    // connection gives to a later caller.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, database->databaseError()), 1);
}

TEST_P(Connection, CloseWithoutTheLockLeavesTheConnectionOpenWithoutASignal)
{
    const ShortLockWait shortWait(300ms);
    auto database = m_databases->create("held");
    ASSERT_TRUE(database->syncConnect());
    QSignalSpy closed(database.get(), &QtBaseDatabase::databaseClosed);
    LockHolder holder(*database);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    database->closeDatabase();
    // At least the whole wait has passed: closing waits for the lock and does not give up after
    // one try.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // Logged for the attempt, even though the connection stays open; only databaseClosed and
    // isConnected() tell that a close took place.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Closed database 'held'"), 1);
    EXPECT_TRUE(database->isConnected());
    EXPECT_EQ(closed.count(), 0);

    holder.release();
    database->closeDatabase();
    EXPECT_FALSE(database->isConnected());
    // Still counts from before the refused close, so 1 means that the second close alone sent the
    // signal.
    EXPECT_EQ(closed.count(), 1);
}

TEST_P(Connection, LockOfAConnectionWaitsOrTriesOnce)
{
    // Long enough that a try once, slowed by a saturated machine, still ends well inside it.
    const ShortLockWait shortWait(1s);
    auto database = m_databases->create("DB for tracks");
    LockHolder holder(*database);
    LogCapture log;

    auto start = std::chrono::steady_clock::now();
    {
        // The block ends the lock object's life before the log is examined, so that an unlock made
        // by its destructor would be captured.
        const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
        EXPECT_FALSE(lock.isLocked());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    }
    start = std::chrono::steady_clock::now();
    {
        const auto lock = database->lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION());
        EXPECT_FALSE(lock.isLocked());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    // Each call logs its start with the kind of wait. Both refused calls then finish as a timeout,
    // the single try too, hence the 2 below.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Start lock DB 'DB for tracks' connection, timeout:yes "), 1);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Start lock DB 'DB for tracks' connection, timeout:no "), 1);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Finish lock DB 'DB for tracks' connection timeout "), 2);
    // A lock that was not had must not be given back: both objects are gone by now, and neither
    // may have logged an unlock.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Unlock DB"), 0);

    holder.release();
    const auto lock = database->lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION());
    EXPECT_TRUE(lock.isLocked());
}

// SQLite lets one writer at a time into a file, so its connections take turns on one lock, while a
// PostgreSQL server serves its sessions side by side. The try without waiting shows at once
// whether the holder of first keeps second out.
TEST_P(Connection, SqliteConnectionsShareOneLockPostgresConnectionsDoNot)
{
    auto first = m_databases->create("first");
    auto second = m_databases->create("second");
    LockHolder holder(*first);
    ASSERT_TRUE(holder.isLocked());
    const auto lock = second->lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION());
    EXPECT_EQ(lock.isLocked(), dialect() == Dialect::Postgres);
}

// Runs each test of the Connection fixture once per dialect; dialectName supplies the suffix that
// tells the two runs apart in the results.
INSTANTIATE_TEST_SUITE_P(Dialects, Connection, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
} // namespace qel::db::testing
