#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "core/db/qtbase/tests/LogCapture.h"
#include "core/db/qtpsql/QtPsqlDatabase.h"

#include "zef.net/StableLinkSignals.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;
using namespace std::chrono_literals;
using zef::net::StableLinkState;

QDateTime utc(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

int backendPid(Database& database)
{
    const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
    auto result = database.createStatement()->runSelect("SELECT pg_backend_pid()");
    return result->next() ? result->getInt(0) : 0;
}

int sessionsOf(Database& observer, int pid)
{
    auto statement = observer.createStatement();
    if (!statement->prepare("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = :pid")) {
        return -1;
    }
    statement->bind(":pid", pid);
    auto result = statement->runSelect();
    return result->next() ? result->getInt(0) : -1;
}

bool terminate(Database& other, int pid)
{
    auto statement = other.createStatement();
    if (!statement->prepare("SELECT pg_terminate_backend(:pid)")) {
        return false;
    }
    statement->bind(":pid", pid);
    auto result = statement->runSelect();
    return result->next() && result->getString(0) == "true";
}

TEST(PsqlConnection, UserAndErrorTextComeFromTheParametersWithoutThePassword)
{
    QtPsqlDatabase database("DB for providers", databasePolicy(), nullptr);
    EXPECT_EQ(database.currentUser(), "");
    database.setupConnection("127.0.0.1", "archive", "archivist", "pw-not-for-logs", 5432);
    EXPECT_EQ(database.currentUser(), "archivist");
    // No open was tried yet, so the driver's error text is still empty.
    EXPECT_EQ(database.databaseError(),
              "Can't open PostgreSQL database on host: 127.0.0.1 database name: archive user: archivist error: ");
}

TEST(PsqlConnection, DestroyedConnectionLeavesNoServerSession)
{
    QEL_REQUIRE_POSTGRES();
    Databases databases(Dialect::Postgres);
    auto shortLived = databases.open("short-lived");
    auto observer = databases.open("observer");
    ASSERT_TRUE(shortLived && observer);
    const int pid = backendPid(*shortLived);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sessionsOf(*observer, pid), 1);
    shortLived.reset();
    EXPECT_TRUE(waitUntil([&] { return sessionsOf(*observer, pid) == 0; }, 5s));
}

TEST(PsqlDates, TimestampsReadAsUtcWhateverTheLocalZone)
{
    QEL_REQUIRE_POSTGRES();
    const LocalTimeZone zone("Europe/Berlin");
    Databases databases(Dialect::Postgres);
    auto database = databases.open("DB for dates");
    ASSERT_TRUE(database);
    auto result = database->createStatement()->runSelect(
        "SELECT TIMESTAMP '2024-03-05 10:11:12.345', TIMESTAMPTZ '2024-03-05 10:11:12+03', NOW(), "
        "CAST(NOW() AS TIMESTAMP), TIMESTAMP '2024-03-31 02:30:00', CAST(NULL AS TIMESTAMP)");
    ASSERT_TRUE(result->next());
    LogCapture log;
    EXPECT_EQ(result->getDateTime(0), utc(QDate(2024, 3, 5), QTime(10, 11, 12, 345)));
    EXPECT_EQ(result->getDateTime(0).timeSpec(), Qt::UTC);
    EXPECT_EQ(result->getDateTime(1), utc(QDate(2024, 3, 5), QTime(7, 11, 12)));
    EXPECT_EQ(result->getDateTime(1).timeSpec(), Qt::UTC);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LT(std::abs(result->getDateTime(2).secsTo(now)), 60);
    // The session runs in UTC, so a TIMESTAMP made from NOW() agrees with the service's UTC values.
    EXPECT_LT(std::abs(result->getDateTime(3).secsTo(now)), 60);
    // A time that does not exist in Berlin (clocks went forward) is still the UTC time stored.
    EXPECT_EQ(result->getDateTime(4), utc(QDate(2024, 3, 31), QTime(2, 30)));
    EXPECT_FALSE(result->getDateTime(5).isValid());
    EXPECT_TRUE(log.records().empty());
}

TEST(PsqlDates, LocalTimeIsBoundAsItsUtcInstantAndLoggedAsPassed)
{
    QEL_REQUIRE_POSTGRES();
    const LocalTimeZone zone("Europe/Berlin");
    Databases databases(Dialect::Postgres);
    auto database = databases.open("DB for dates");
    ASSERT_TRUE(database);
    auto statement = database->createStatement();
    ASSERT_TRUE(statement->execute(databases.createTable("times (ts TIMESTAMP)")));
    ASSERT_TRUE(statement->prepare("INSERT INTO times (ts) VALUES (:ts)"));
    LogCapture log;
    statement->bind(":ts", QDateTime(QDate(2024, 3, 5), QTime(11, 11, 12, 345), Qt::LocalTime));
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Bind: :ts 2024-03-05T11:11:12.345"), 1);
    auto result = statement->runSelect("SELECT CAST(ts AS TEXT), ts FROM times");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "2024-03-05 10:11:12.345");
    EXPECT_EQ(result->getDateTime(1), utc(QDate(2024, 3, 5), QTime(10, 11, 12, 345)));
}

// The connection lives on a database thread of its own, as in the service; its server session is
// terminated under it. It must be reported interrupted and come back by itself.
struct LossCase
{
    const char* name;
    // Whether a caller runs a statement on the dead session before the state check notices.
    bool statementFirst;
};

class PsqlReconnect : public ::testing::TestWithParam<LossCase>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_POSTGRES();
        m_thread.setObjectName("Database Thread");
        m_thread.start();
        m_databases.emplace(Dialect::Postgres);
    }

    void TearDown() override
    {
        if (m_database) {
            m_database->switchToOffline();
            EXPECT_TRUE(waitUntil([&] { return m_database->linkState() == StableLinkState::Offline; }, 10s));
            // Destroyed on the thread that owns it, as a session does.
            QThread* here = QThread::currentThread();
            QMetaObject::invokeMethod(
                m_database.get(), [this, here] { m_database->moveToThread(here); }, Qt::BlockingQueuedConnection);
            m_database.reset();
        }
        m_thread.quit();
        m_thread.wait();
    }

    bool seenAfter(StableLinkState first, StableLinkState then) const
    {
        const auto at = std::find(m_states.begin(), m_states.end(), first);
        return at != m_states.end() && std::find(at, m_states.end(), then) != m_states.end();
    }

    QThread m_thread;
    std::optional<Databases> m_databases;
    std::unique_ptr<QtBaseDatabase> m_database;
    std::vector<StableLinkState> m_states;
    QObject m_context;
};

TEST_P(PsqlReconnect, LostServerSessionIsReportedAndReopened)
{
    LogCapture log;
    m_database = m_databases->create("DB for providers", databasePolicy());
    QObject::connect(m_database->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &m_context,
                     [this](zef::net::StableLinkState state) { m_states.push_back(state); });
    m_database->moveToThread(&m_thread);
    m_database->switchToOnline();
    ASSERT_TRUE(waitUntil([&] { return m_database->linkState() == StableLinkState::Connected; }, 15s));
    const int pid = backendPid(*m_database);
    ASSERT_GT(pid, 0);
    m_states.clear();

    auto other = m_databases->open("other");
    ASSERT_TRUE(other);
    if (GetParam().statementFirst) {
        // Held from before the loss, so that no state check can probe the dead session first.
        const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(terminate(*other, pid));
        EXPECT_FALSE(m_database->createStatement()->execute("SELECT 1"));
        // Reported by the statement itself.
        EXPECT_EQ(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for providers'"), 1);
    } else {
        ASSERT_TRUE(terminate(*other, pid));
    }

    ASSERT_TRUE(waitUntil([&] { return seenAfter(StableLinkState::Disconnected, StableLinkState::Connecting); },
                          10s));
    ASSERT_TRUE(waitUntil([&] { return seenAfter(StableLinkState::Disconnected, StableLinkState::Connected); },
                          15s));
    EXPECT_GE(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for providers'"), 1);
    // The checks that found the connection closed during the pause do not fail the reopen:
    // the first open and exactly one reopen.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'DB for providers'"), 2) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "[DB for providers]: Connection failed"), 1) << log.dump();
    EXPECT_EQ(m_database->linkState(), StableLinkState::Connected);

    // A new server session, set up like the first.
    const int newPid = backendPid(*m_database);
    EXPECT_GT(newPid, 0);
    EXPECT_NE(newPid, pid);
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    auto result = m_database->createStatement()->runSelect("SHOW TIME ZONE");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "UTC");
}

INSTANTIATE_TEST_SUITE_P(Losses, PsqlReconnect,
                         ::testing::Values(LossCase{"WhileIdle", false}, LossCase{"UnderAStatement", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qel::db::testing
