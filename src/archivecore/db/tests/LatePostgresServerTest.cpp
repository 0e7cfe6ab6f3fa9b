#include "ArchiveDbTestSupport.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/StableDatabase.h"
#include "zef.net/StableLinkSignals.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace late_postgres_server_test {

using namespace std::chrono_literals;
using qel::archive::db::ArchiveDbSession;
using qel::archive::db::tests::writeFile;
using testsupport::Dialect;
using zef::net::StableLinkState;

// Runs a snippet of bash after sourcing the test server functions; its standard output, or empty when it
// failed (a test failure unless told otherwise). The shared test server is never named: the snippet gets
// no QEL_PG_DIR but the one it is given.
std::optional<std::string> runPgScript(const std::string& snippet, bool failureIsFatal = true)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QEL_PG_DIR");
    process.setProcessEnvironment(environment);
    // The server may run as another user, who cannot enter the test's owner-only working folder.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.start("bash", {"-c", QString::fromStdString("set -e; source '" QEL_PG_SCRIPT "'; " + snippet)});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (failureIsFatal) {
            ADD_FAILURE() << "test server script failed: " << snippet << "\n"
                          << process.readAllStandardError().toStdString();
        }
        return std::nullopt;
    }
    return process.readAllStandardOutput().toStdString();
}

bool waitForConnected(ArchiveDbSession& session, std::chrono::milliseconds timeout)
{
    auto* link = dynamic_cast<qel::db::StableDatabase*>(session.connection().get());
    QEventLoop loop;
    QObject::connect(link->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &loop,
                     [&loop](const StableLinkState& state) {
                         if (state == StableLinkState::Connected) {
                             loop.quit();
                         }
                     });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (link->linkState() != StableLinkState::Connected) {
        loop.exec();
    }
    return link->linkState() == StableLinkState::Connected;
}

// A PostgreSQL server of the suite's own, started once for its cases (each leaves it running), stopped and started
// again by them.
class LatePostgresServerTest : public ::testing::Test, public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists(std::filesystem::path(pgBin()) / "initdb")) {
            return;
        }
        // The functions choose a port that is free when asked; another server may take it before the new
        // one binds it. Such a start is cleaned up and tried again.
        std::optional<std::string> started;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            started = runPgScript("if ! qel_pg_start >/dev/null; then qel_pg_stop; exit 1; fi; "
                                  "printf '%s\\n' \"$QEL_TEST_PG_PORT\" \"$QEL_TEST_PG_PASSWORD\" \"$QEL_PG_DIR\"",
                                  attempt == 2);
        }
        if (!started) {
            return;
        }
        std::istringstream lines(*started);
        std::string serverFolder;
        std::getline(lines, port);
        std::getline(lines, password);
        std::getline(lines, serverFolder);
        folder = serverFolder;
    }

    static void TearDownTestSuite()
    {
        // Only a folder of the test server functions is ever stopped and removed.
        if (folder.rfind("/tmp/qel-pg.", 0) == 0) {
            runPgScript("QEL_PG_DIR='" + folder + "'; qel_pg_stop");
        }
        folder.clear();
        port.clear();
        password.clear();
    }

    void SetUp() override
    {
        if (!std::filesystem::exists(std::filesystem::path(pgBin()) / "initdb")) {
            GTEST_SKIP() << "no PostgreSQL server programs in " << pgBin();
        }
        setUpArchiveDb(Dialect::Sqlite);
        ASSERT_EQ(folder.rfind("/tmp/qel-pg.", 0), 0u) << folder;
        ASSERT_FALSE(port.empty());
        ASSERT_FALSE(password.empty());
    }

    void TearDown() override
    {
        tearDownArchiveDb();
    }

    static std::string pgBin()
    {
        const QString bin = QProcessEnvironment::systemEnvironment().value("QEL_PG_BIN");
        return bin.isEmpty() ? "/usr/lib/postgresql/15/bin" : bin.toStdString();
    }

    static bool stopServer()
    {
        return runPgScript("QEL_PG_DIR='" + folder
                           + "'; qel_pg_as_owner \"$QEL_PG_BIN/pg_ctl\" -D \"$QEL_PG_DIR/data\" -m fast -w stop "
                             ">/dev/null")
            .has_value();
    }

    // As the test server functions start it, on the same port.
    static bool startServer()
    {
        return runPgScript("QEL_PG_DIR='" + folder
                           + "'; qel_pg_as_owner \"$QEL_PG_BIN/pg_ctl\" -D \"$QEL_PG_DIR/data\" "
                             "-l \"$QEL_PG_DIR/server.log\" -w -t 60 -o \"-p " + port + " -k $QEL_PG_DIR "
                           "-c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null")
            .has_value();
    }

    static std::string port;
    static std::string password;
    static std::string folder;
};

std::string LatePostgresServerTest::port;
std::string LatePostgresServerTest::password;
std::string LatePostgresServerTest::folder;

TEST_F(LatePostgresServerTest, SessionConnectsOnceTheServerHasStarted)
{
    ASSERT_TRUE(stopServer());
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
              "driver: postgres\nhost: 127.0.0.1\nport: " + port + "\ndb: qel_test\nuser: qel\npassword: \"" + password
                  + "\"\n");

    auto session = manager().newSession("DB for init schema");
    ASSERT_FALSE(session->isConnected());
    const auto provider = session->tableProvider();

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(waitForConnected(*session, 20s)) << log.dump();

    EXPECT_EQ(session->tableProvider(), provider);
    EXPECT_TRUE(manager().prepareDb(*session)) << log.dump();
    EXPECT_TRUE(provider->deviceSourcesTable()->ensureSourceId("radar-1"));
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
    }
}

// A server stopped under an open session: the statement that meets the loss fails once, with the server's and the
// client library's lines as one line of the log, the session reads not connected from that statement on, and the
// link opens again once the server is back.
TEST_F(LatePostgresServerTest, AStoppedServerFailsOneStatementLoggedOnOneLineAndTheSessionComesBack)
{
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
              "driver: postgres\nhost: 127.0.0.1\nport: " + port + "\ndb: qel_test\nuser: qel\npassword: \"" + password
                  + "\"\n");
    auto session = manager().newSession("DB for outage");
    ASSERT_TRUE(waitForConnected(*session, 20s)) << log.dump();
    ASSERT_EQ(queryNumber(*session, "SELECT 1"), 1);

    ASSERT_TRUE(stopServer());
    EXPECT_FALSE(queryNumber(*session, "SELECT 2"));
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "DB for outage : Error run query: SELECT 2"), 1)
        << log.dump();

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(waitForConnected(*session, 20s)) << log.dump();
    EXPECT_EQ(queryNumber(*session, "SELECT 3"), 3) << log.dump();
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::INFO, "Database connection interrupted for 'DB for outage'"), 1)
        << log.dump();
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("\\x0a"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("\\x09"), std::string::npos) << record.message;
    }
}

// A loss that a statement meets before the connection's check does, by the Qt driver or by the dialect's own
// batches: the interruption's record names the statement's failure, and every statement that fails on the closed
// connection after it, which the driver gives no text, names that reason too, so that the outage's records of the
// session's owners (a provider's "queries fail: ...") say why.
TEST_F(LatePostgresServerTest, ALossAStatementMeetsFirstIsNamedByItsFailureAndSoIsEachFailureAfterIt)
{
    struct Case
    {
        const char* name;
        std::function<bool(qel::db::Database&)> run;
    };
    const std::vector<Case> cases{
        {"query", [](qel::db::Database& db) { return db.createStatement()->runSelect("SELECT 2")->next(); }},
        {"batch",
         [](qel::db::Database& db) {
             auto statement = db.createStatement();
             if (!statement->prepareArrays("SELECT n FROM unnest(CAST(:n AS integer[])) AS n")) {
                 return false;
             }
             statement->bind(":n", 2);
             statement->endArrayRow();
             return statement->executeArrays();
         }},
    };
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
              "driver: postgres\nhost: 127.0.0.1\nport: " + port + "\ndb: qel_test\nuser: qel\npassword: \"" + password
                  + "\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = manager().newSession("DB for loss");
        ASSERT_TRUE(waitForConnected(*session, 20s)) << log.dump();
        ASSERT_EQ(queryNumber(*session, "SELECT 1"), 1);
        log.clear();

        ASSERT_TRUE(stopServer());
        const auto database = session->connection();
        std::string failure;
        std::string later;
        {
            const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
            ASSERT_TRUE(lock.isLocked());
            {
                const qel::db::QuietFailures quiet;
                EXPECT_FALSE(c.run(*database));
                failure = quiet.reason();
            }
            const qel::db::QuietFailures quiet;
            EXPECT_FALSE(c.run(*database));
            later = quiet.reason();
        }
        EXPECT_FALSE(session->isConnected());
        ASSERT_FALSE(failure.empty()) << log.dump();
        const auto interruptions = log.messages(appkit::logger::SeverityLevel::INFO);
        ASSERT_EQ(interruptions.size(), 1u) << log.dump();
        EXPECT_EQ(interruptions.front(), "Database connection interrupted for 'DB for loss': " + failure);
        EXPECT_EQ(later, "the database connection is not open: " + failure);

        ASSERT_TRUE(startServer());
        session.reset();
    }
}

} // namespace late_postgres_server_test
