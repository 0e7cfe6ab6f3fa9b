#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"
#include "core/db/qtpsql/QtPsqlDatabase.h"

#include "zef.net/StableLinkSignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>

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

// Connections that live on a database thread of their own, as in the service, each with the link
// states it has gone through since it was put under supervision.
class DatabaseThread
{
public:
    struct Supervised
    {
        std::unique_ptr<QtBaseDatabase> database;
        std::vector<StableLinkState> states;

        QtBaseDatabase* operator->() const { return database.get(); }
        QtBaseDatabase& operator*() const { return *database; }
        bool seenAfter(StableLinkState first, StableLinkState then) const
        {
            const auto at = std::find(states.begin(), states.end(), first);
            return at != states.end() && std::find(at, states.end(), then) != states.end();
        }
    };

    DatabaseThread()
    {
        m_thread.setObjectName("Database Thread");
        m_thread.start();
    }

    ~DatabaseThread() { stop(); }

    // Moved to the thread and switched online; the caller waits for it to connect.
    Supervised& supervise(std::unique_ptr<QtBaseDatabase> database)
    {
        Supervised& connection = m_connections.emplace_back();
        connection.database = std::move(database);
        QObject::connect(connection->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &m_context,
                         [&connection](StableLinkState state) { connection.states.push_back(state); });
        connection->moveToThread(&m_thread);
        connection->switchToOnline();
        return connection;
    }

    // Every connection offline and destroyed on the thread that owns it, as a session does.
    void stop()
    {
        for (auto& connection : m_connections) {
            if (connection.database) {
                connection->switchToOffline();
                EXPECT_TRUE(waitUntil([&] { return connection->linkState() == StableLinkState::Offline; }, 10s));
            }
        }
        QThread* here = QThread::currentThread();
        for (auto& connection : m_connections) {
            if (connection.database) {
                QtBaseDatabase* database = connection.database.get();
                QMetaObject::invokeMethod(
                    database, [database, here] { database->moveToThread(here); }, Qt::BlockingQueuedConnection);
                // The move queues the re-registration of the timers of the connection and its
                // children here; deliver it first, or Qt drops it with the timer lists it carries.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                connection.database.reset();
            }
        }
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
    // A list, so that the state recorders' references stay valid.
    std::list<Supervised> m_connections;
    QObject m_context;
};

// The connection's server session is terminated under it. It must be reported interrupted and
// come back by itself.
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
        m_databases.emplace(Dialect::Postgres);
        m_thread.emplace();
    }

    void TearDown() override { m_thread.reset(); }

    std::optional<Databases> m_databases;
    std::optional<DatabaseThread> m_thread;
};

TEST_P(PsqlReconnect, LostServerSessionIsReportedAndReopened)
{
    LogCapture log;
    auto& database = m_thread->supervise(m_databases->create("DB for providers", databasePolicy()));
    ASSERT_TRUE(waitUntil([&] { return database->linkState() == StableLinkState::Connected; }, 15s));
    const int pid = backendPid(*database);
    ASSERT_GT(pid, 0);
    database.states.clear();

    auto other = m_databases->open("other");
    ASSERT_TRUE(other);
    if (GetParam().statementFirst) {
        // Held from before the loss, so that no state check can probe the dead session first.
        const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(terminate(*other, pid));
        EXPECT_FALSE(database->createStatement()->execute("SELECT 1"));
        // Reported by the statement itself.
        EXPECT_EQ(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for providers'"), 1);
    } else {
        ASSERT_TRUE(terminate(*other, pid));
    }

    ASSERT_TRUE(waitUntil(
        [&] { return database.seenAfter(StableLinkState::Disconnected, StableLinkState::Connecting); }, 10s));
    ASSERT_TRUE(waitUntil(
        [&] { return database.seenAfter(StableLinkState::Disconnected, StableLinkState::Connected); }, 15s));
    EXPECT_GE(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for providers'"), 1);
    // The checks that found the connection closed during the pause do not fail the reopen:
    // the first open and exactly one reopen.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'DB for providers'"), 2) << log.dump();
    // The connection tells the loss itself; the link's own record of the failure is DEBUG.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "[DB for providers]: Connection failed"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "[DB for providers]: Connection failed"), 0) << log.dump();
    EXPECT_EQ(database->linkState(), StableLinkState::Connected);

    // A new server session, set up like the first.
    const int newPid = backendPid(*database);
    EXPECT_GT(newPid, 0);
    EXPECT_NE(newPid, pid);
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    auto result = database->createStatement()->runSelect("SHOW TIME ZONE");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "UTC");
}

INSTANTIATE_TEST_SUITE_P(Losses, PsqlReconnect,
                         ::testing::Values(LossCase{"WhileIdle", false}, LossCase{"UnderAStatement", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stops and starts the private test server (scripts/pg.sh, its folder in QEL_TEST_PG_DIR) with
// pg_ctl, run as the server's owner. A server this object stopped is started again when it goes,
// whatever the test did, so that the tests after it find it running.
class TestServerControl
{
public:
    TestServerControl()
        : m_folder(qEnvironmentVariable("QEL_TEST_PG_DIR"))
        , m_pgCtl(qEnvironmentVariable("QEL_PG_BIN", "/usr/lib/postgresql/15/bin") + "/pg_ctl")
    {
        if (m_folder.isEmpty()) {
            m_unavailable = "the test server's folder is not known (QEL_TEST_PG_DIR)";
        } else if (!QFileInfo(m_pgCtl).isExecutable()) {
            m_unavailable = m_pgCtl.toStdString() + " is missing";
        } else if (const auto prefix = asPostgres()) {
            m_asPostgres = *prefix;
            // The data folder is the owner's alone, so its options are read as the owner too.
            if (run({"cat", m_folder + "/data/postmaster.opts"})) {
                m_options = startOptions(QString::fromLocal8Bit(m_output.c_str()));
            }
            if (m_options.isEmpty()) {
                m_unavailable = "no server options in " + m_folder.toStdString() + "/data: " + m_output;
            }
        } else {
            m_unavailable = "this process may not run pg_ctl as user postgres (neither root nor postgres)";
        }
    }

    ~TestServerControl()
    {
        if (m_stopped && !start()) {
            ADD_FAILURE() << "The test server did not start again: " << m_output;
        }
    }

    TestServerControl(const TestServerControl&) = delete;
    TestServerControl& operator=(const TestServerControl&) = delete;

    // Why the server cannot be stopped and started from this process; empty when it can.
    const std::string& unavailable() const { return m_unavailable; }

    // Fast shutdown: the server ends every session, then exits.
    bool stop()
    {
        m_stopped = true;
        return run({m_pgCtl, "-D", m_folder + "/data", "-w", "-t", "60", "-m", "fast", "stop"});
    }

    // With the options of the run before, as scripts/pg.sh gave them.
    bool start()
    {
        if (!run({m_pgCtl, "-D", m_folder + "/data", "-w", "-t", "60", "-o", m_options, "-l",
                  m_folder + "/server.log", "start"})) {
            return false;
        }
        m_stopped = false;
        return true;
    }

    // What the last command said.
    const std::string& output() const { return m_output; }

private:
    // The command prefix that runs a program as the server's owner, as scripts/pg.sh does: none when
    // this process owns the data folder (a normal user's run), runuser for root; nothing when this
    // process may not.
    std::optional<QStringList> asPostgres() const
    {
        struct stat data {};
        if (::stat(QString(m_folder + "/data").toLocal8Bit().constData(), &data) == 0 && data.st_uid == geteuid()) {
            return QStringList();
        }
        const passwd* user = getpwuid(geteuid());
        if (user != nullptr && std::strcmp(user->pw_name, "postgres") == 0) {
            return QStringList();
        }
        if (geteuid() == 0) {
            const QString runuser = QStandardPaths::findExecutable("runuser", {"/usr/sbin", "/sbin", "/usr/bin"});
            if (runuser.isEmpty()) {
                return std::nullopt;
            }
            return QStringList{runuser, "-u", "postgres", "--"};
        }
        // Without a password only: a test never waits for one.
        const QString sudo = QStandardPaths::findExecutable("sudo");
        if (!sudo.isEmpty() && QProcess::execute(sudo, {"-n", "-u", "postgres", "--", m_pgCtl, "--version"}) == 0) {
            return QStringList{sudo, "-n", "-u", "postgres", "--"};
        }
        return std::nullopt;
    }

    // postmaster.opts holds the server program, then each argument in double quotes. Everything but
    // the data folder (pg_ctl passes that itself), quoted the same way, for pg_ctl's -o.
    static QString startOptions(const QString& opts)
    {
        const QString line = opts.section('\n', 0, 0).trimmed();
        QStringList arguments;
        for (int at = line.indexOf('"'); at >= 0;) {
            const int end = line.indexOf('"', at + 1);
            if (end < 0) {
                break;
            }
            arguments << line.mid(at + 1, end - at - 1);
            at = line.indexOf('"', end + 1);
        }
        QStringList options;
        for (int i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "-D") {
                ++i;
                continue;
            }
            options << '"' + arguments[i] + '"';
        }
        return options.join(' ');
    }

    // Runs the command as postgres; true when it ended with exit code 0.
    bool run(const QStringList& command)
    {
        QStringList arguments = m_asPostgres + command;
        const QString program = arguments.takeFirst();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // As postgres, which may not enter the test's own working folder.
        process.setWorkingDirectory(m_folder);
        process.start(program, arguments);
        const bool finished = process.waitForFinished(90000);
        if (process.error() == QProcess::FailedToStart) {
            m_output = program.toStdString() + ": " + process.errorString().toStdString();
            return false;
        }
        m_output = QString::fromLocal8Bit(process.readAll()).toStdString();
        if (!finished) {
            process.kill();
            process.waitForFinished();
            m_output += "\n(" + program.toStdString() + " did not finish)";
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_folder;
    QString m_pgCtl;
    QStringList m_asPostgres;
    QString m_options;
    std::string m_unavailable;
    bool m_stopped = false;
    std::string m_output;
};

QDateTime serverStartTime(Database& database)
{
    const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
    auto result = database.createStatement()->runSelect("SELECT pg_postmaster_start_time()");
    return result->next() ? result->getDateTime(0) : QDateTime();
}

// Sets an environment variable for the life of the object.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_hadPrevious(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }

    ~ScopedVariable()
    {
        if (m_hadPrevious) {
            qputenv(m_name, m_previous);
        } else {
            qunsetenv(m_name);
        }
    }

    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    QByteArray m_previous;
    bool m_hadPrevious;
};

class PsqlServerRestart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_POSTGRES();
        m_server.emplace();
        if (!m_server->unavailable().empty()) {
            if (testsupport::runningInCi()) {
                GTEST_FAIL() << "The test server cannot be restarted: " << m_server->unavailable();
            }
            GTEST_SKIP() << "The test server cannot be restarted: " << m_server->unavailable();
        }
        // Sessions would start in this zone (libpq sends it) unless the connection sets UTC itself.
        m_sessionZone.emplace("PGTZ", "Europe/Berlin");
        m_databases.emplace(Dialect::Postgres);
        m_thread.emplace();
    }

    void TearDown() override
    {
        m_thread.reset();
        m_sessionZone.reset();
        // Running again before the next test, whatever happened here.
        m_server.reset();
    }

    std::optional<TestServerControl> m_server;
    std::optional<ScopedVariable> m_sessionZone;
    std::optional<Databases> m_databases;
    std::optional<DatabaseThread> m_thread;
};

// One connection lies idle through the outage and is found dead by its own check; the other is in
// use when the server goes, so its next statement meets the closed session first. Both must be
// reported interrupted, fail statements cleanly while the server is away, stay not connected, and
// come back by themselves, set up as before, when it returns.
TEST_F(PsqlServerRestart, ConnectionsAreReportedInterruptedAndComeBackWhenTheServerReturns)
{
    LogCapture log;
    auto& idle = m_thread->supervise(m_databases->create("DB for providers", databasePolicy()));
    auto& busy = m_thread->supervise(m_databases->create("DB for writers", databasePolicy()));
    ASSERT_TRUE(waitUntil(
        [&] {
            return idle->linkState() == StableLinkState::Connected && busy->linkState() == StableLinkState::Connected;
        },
        15s));
    const QDateTime startedBefore = serverStartTime(*idle);
    ASSERT_TRUE(startedBefore.isValid());
    idle.states.clear();
    busy.states.clear();

    {
        // Held across the stop, so that no state check probes this connection before the statement.
        const auto lock = busy->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(m_server->stop()) << m_server->output();
        auto statement = busy->createStatement();
        EXPECT_FALSE(statement->execute("SELECT 1"));
        // Reported by the statement itself.
        EXPECT_EQ(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for writers'"), 1);
        EXPECT_FALSE(statement->runSelect("SELECT 1")->next());
    }

    // The idle connection's check finds the server gone.
    ASSERT_TRUE(waitUntil(
        [&] {
            return idle.seenAfter(StableLinkState::Disconnected, StableLinkState::Connecting)
                && busy.seenAfter(StableLinkState::Disconnected, StableLinkState::Connecting);
        },
        15s))
        << log.dump();
    EXPECT_GE(log.count(SeverityLevel::INFO, "Database connection interrupted for 'DB for providers'"), 1);
    // Each has tried to reopen on the stopped server and failed: the loss, then at least one attempt.
    ASSERT_TRUE(waitUntil(
        [&] {
            return log.count(SeverityLevel::DEBUG, "[DB for providers]: Connection failed") >= 2
                && log.count(SeverityLevel::DEBUG, "[DB for writers]: Connection failed") >= 2;
        },
        15s))
        << log.dump();

    // Statements while the server is away fail cleanly, and nothing reconnects.
    for (auto* connection : {&idle, &busy}) {
        const auto lock = (*connection)->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(lock.isLocked());
        auto statement = (*connection)->createStatement();
        EXPECT_FALSE(statement->execute("SELECT 1"));
        auto result = statement->runSelect("SELECT 1");
        EXPECT_FALSE(result->next());
        EXPECT_FALSE(statement->prepare("SELECT :value"));
    }
    EXPECT_NE(idle->linkState(), StableLinkState::Connected);
    EXPECT_NE(busy->linkState(), StableLinkState::Connected);

    ASSERT_TRUE(m_server->start()) << m_server->output();
    ASSERT_TRUE(waitUntil(
        [&] {
            return idle->linkState() == StableLinkState::Connected && busy->linkState() == StableLinkState::Connected;
        },
        20s))
        << log.dump();

    for (auto* connection : {&idle, &busy}) {
        Database& database = *connection->database;
        // A session on the new server, set up like the first.
        EXPECT_GT(serverStartTime(database), startedBefore);
        const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
        auto statement = database.createStatement();
        EXPECT_TRUE(statement->execute("SELECT 1"));
        auto result = statement->runSelect("SHOW TIME ZONE");
        ASSERT_TRUE(result->next());
        EXPECT_EQ(result->getString(0), "UTC");
    }
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'DB for providers'"), 2) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Opened database 'DB for writers'"), 2) << log.dump();
}

} // namespace
} // namespace qel::db::testing
