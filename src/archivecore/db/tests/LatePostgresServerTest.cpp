#include "ArchiveDbTestSupport.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/StableDatabase.h"
#include "testsupport/PrivatePostgres.h"
#include "zef.net/StableLinkSignals.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace late_postgres_server_test {

using namespace std::chrono_literals;
using qel::archive::db::ArchiveDbSession;
using qel::archive::db::tests::writeFile;
using testsupport::Dialect;
using zef::net::StableLinkState;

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
        if (!testsupport::PrivatePostgres::available()) {
            return;
        }
        server = std::make_unique<testsupport::PrivatePostgres>();
        if (!server->start()) {
            server.reset();
        }
    }

    static void TearDownTestSuite()
    {
        server.reset();
    }

    void SetUp() override
    {
        if (!testsupport::PrivatePostgres::available()) {
            GTEST_SKIP() << "no PostgreSQL server programs in " << testsupport::PrivatePostgres::serverPrograms();
        }
        setUpArchiveDb(Dialect::Sqlite);
        ASSERT_TRUE(server);
    }

    void TearDown() override
    {
        tearDownArchiveDb();
    }

    static bool stopServer()
    {
        return server->stop();
    }

    static bool startServer()
    {
        return server->startAgain();
    }

    static std::unique_ptr<testsupport::PrivatePostgres> server;
};

std::unique_ptr<testsupport::PrivatePostgres> LatePostgresServerTest::server;

TEST_F(LatePostgresServerTest, SessionConnectsOnceTheServerHasStarted)
{
    ASSERT_TRUE(stopServer());
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), server->serviceSettings());

    auto session = manager().newSession("DB for init schema");
    ASSERT_FALSE(session->isConnected());
    const auto provider = session->tableProvider();

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(waitForConnected(*session, 20s)) << log.dump();

    EXPECT_EQ(session->tableProvider(), provider);
    EXPECT_TRUE(manager().prepareDb(*session)) << log.dump();
    EXPECT_TRUE(provider->deviceSourcesTable()->ensureSourceId("radar-1"));
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(server->password()), std::string::npos) << record.message;
    }
}

// A server stopped under an open session: the statement that meets the loss fails once, with the server's and the
// client library's lines as one line of the log, the session reads not connected from that statement on, and the
// link opens again once the server is back.
TEST_F(LatePostgresServerTest, AStoppedServerFailsOneStatementLoggedOnOneLineAndTheSessionComesBack)
{
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), server->serviceSettings());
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

// A loss that a statement meets before the connection's check does, by the Qt driver, by the dialect's own batches,
// by a transaction's step or by the lock's setting of the server's time-out: the interruption's record names the failure, and every statement that fails on the
// closed connection after it, which the driver gives no text, names that reason too, so that the outage's records of the
// session's owners (a provider's "queries fail: ...") say why.
TEST_F(LatePostgresServerTest, ALossAStatementMeetsFirstIsNamedByItsFailureAndSoIsEachFailureAfterIt)
{
    struct Case
    {
        const char* name;
        std::function<bool(qel::db::Database&)> run;
        // Run within a wait bound, so that the connection's lock first sets the server's lock time-out.
        bool bounded = false;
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
        {"transaction", [](qel::db::Database& db) { return db.beginTransaction(); }},
        {"bounded query", [](qel::db::Database& db) { return db.createStatement()->runSelect("SELECT 2")->next(); },
         true},
    };
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), server->serviceSettings());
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
            const qel::db::QuietFailures quiet;
            std::optional<qel::db::WaitBound> bound;
            if (c.bounded) {
                bound.emplace(4s);
            }
            const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
            ASSERT_TRUE(lock.isLocked());
            EXPECT_FALSE(c.run(*database));
            failure = quiet.reason();
        }
        {
            const qel::db::QuietFailures quiet;
            const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
            EXPECT_FALSE(cases.front().run(*database));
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
