#include "ServiceRuntime.h"

#include "testsupport/DialectDatabase.h"
#include "testsupport/TestDatabase.h"

#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QVariant>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace service_database_test {

using namespace qel::archive::servicetest;
using testsupport::Dialect;
namespace fs = std::filesystem;

const QString connectionName = QStringLiteral("service database test");

// The service in a runtime tree of its own on the dialect's test database (a SQLite file in the tree's cache
// folder, or the private PostgreSQL server without the schema "qel_archive"), with the tests' log.
class ServiceDatabaseFixture
{
protected:
    void setUpService(Dialect testedDialect)
    {
        dialect = testedDialect;
        tree.copyShippedDefaults();
        tree.useFreePorts();
        tree.writeTestLogSettings();
        if (dialect == Dialect::Sqlite) {
            tree.writeSqliteSettings();
            return;
        }
        const auto pg = testsupport::pgTestSettings();
        ASSERT_TRUE(pg);
        tree.writePostgresSettings(pg->host.toStdString(), pg->port, pg->database.toStdString(),
                                   pg->user.toStdString(), pg->password.toStdString());
        // Database tests run one at a time (ctest resource lock "postgres").
        ASSERT_TRUE(execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
    }

    void tearDownService()
    {
        if (QSqlDatabase::contains(connectionName)) {
            QSqlDatabase::database(connectionName, false).close();
            QSqlDatabase::removeDatabase(connectionName);
        }
    }

    // The test's own connection to the database the service uses, opened on first use.
    QSqlDatabase database()
    {
        if (!QSqlDatabase::contains(connectionName)) {
            if (dialect == Dialect::Sqlite) {
                auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
                db.setDatabaseName(QString::fromStdString((tree.cache() / "archive.db").string()));
            } else {
                const auto pg = testsupport::pgTestSettings();
                auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
                db.setHostName(pg->host);
                db.setPort(pg->port);
                db.setDatabaseName(pg->database);
                db.setUserName(pg->user);
                db.setPassword(pg->password);
            }
        }
        auto db = QSqlDatabase::database(connectionName);
        EXPECT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
        return db;
    }

    bool execute(const std::string& sql)
    {
        QSqlQuery query(database());
        const bool done = query.exec(QString::fromStdString(sql));
        EXPECT_TRUE(done) << sql << ": " << query.lastError().text().toStdString();
        return done;
    }

    std::optional<long long> number(const std::string& sql)
    {
        QSqlQuery query(database());
        if (!query.exec(QString::fromStdString(sql)) || !query.next()) {
            return std::nullopt;
        }
        return query.value(0).toLongLong();
    }

    std::string table(const std::string& name) const
    {
        return dialect == Dialect::Postgres ? "qel_archive." + name : name;
    }

    bool relationExists(const std::string& name)
    {
        // The names are the tests' own constants.
        const std::string sql = dialect == Dialect::Sqlite
            ? "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'"
            : "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
              "WHERE n.nspname = 'qel_archive' AND c.relname = '" + name + "'";
        return number(sql).value_or(0) == 1;
    }

    // Two feed messages of a source, both far older than any store limit.
    void seedOldMessages()
    {
        ASSERT_TRUE(execute("INSERT INTO " + table("sources") + " ( source_unique ) VALUES ( 'seeded-device' )"));
        const std::string time = dialect == Dialect::Sqlite ? "'2001-02-03T04:05:06.000Z'"
                                                            : "TIMESTAMP '2001-02-03 04:05:06'";
        for (const char* message : {"'{\"n\":1}'", "'{\"n\":2}'"}) {
            ASSERT_TRUE(execute("INSERT INTO " + table("broadcast_message") + " ( source_id, date_msg, message ) "
                                "SELECT source_id, " + time + ", " + message + " FROM " + table("sources")
                                + " WHERE source_unique = 'seeded-device'"));
        }
    }

    std::optional<long long> messageCount()
    {
        return number("SELECT COUNT(*) FROM " + table("broadcast_message"));
    }

    // Runs "--db_init_only" to its end and checks that only the preparing session was opened.
    void prepareOnly()
    {
        ServiceProcess service(tree);
        ASSERT_TRUE(service.run({QStringLiteral("--db_init_only")}));
        EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
        EXPECT_EQ(service.standardOutput().toStdString(), "");
        const std::string log = tree.logText();
        EXPECT_EQ(linesWith(log, "Opened database 'DB for init schema'").size(), 1u) << log;
        EXPECT_EQ(lineOf(log, "'DB for providers'"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "'DB for tracks'"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "[ERROR]"), std::string::npos) << log;
    }

    Dialect dialect = Dialect::Sqlite;
    RuntimeTree tree;
};

class ServiceDatabase : public ::testing::TestWithParam<Dialect>, public ServiceDatabaseFixture
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        setUpService(GetParam());
    }
    void TearDown() override
    {
        tearDownService();
    }
};

TEST_P(ServiceDatabase, DbInitOnlyPreparesAnEmptyThenAPreparedDatabase)
{
    prepareOnly();
    for (const char* relation : {"versions", "sources", "broadcast_message", "tracks", "v_all_tracks"}) {
        EXPECT_TRUE(relationExists(relation)) << relation;
    }
    seedOldMessages();

    prepareOnly();
    EXPECT_EQ(messageCount(), 2);
}

// A database that cannot be reached ends start-up in the preparing step.
TEST_P(ServiceDatabase, UnreachableDatabaseEndsStartUpWithOne)
{
    if (dialect == Dialect::Sqlite) {
        tree.writeSqliteSettings("missing-folder/archive.db");
    } else {
        // A port that nothing listens on any more.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        const int port = probe.serverPort();
        probe.close();
        const auto pg = testsupport::pgTestSettings();
        tree.writePostgresSettings("127.0.0.1", port, pg->database.toStdString(), pg->user.toStdString(),
                                   pg->password.toStdString());
    }
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({}));

    EXPECT_EQ(service.exitCode(), 1);
    const std::string log = tree.logText();
    EXPECT_EQ(linesWith(log, "[ERROR] [initDb] Error during connecting to database").size(), 1u) << log;
    EXPECT_EQ(lineOf(log, "Opened database"), std::string::npos) << log;
    EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
}

// A schema step that fails ends start-up before the service's own sessions are opened.
TEST_P(ServiceDatabase, FailedSchemaUpdateEndsStartUpWithOne)
{
    const std::string driver = dialect == Dialect::Sqlite ? "sqlite" : "postgres";
    // A new database takes the newest version without running its scripts; the next version then runs.
    tree.writeFile("share/resources/db_updates/1/" + driver + "/1.sql", "SELECT 1");
    prepareOnly();
    tree.writeFile("share/resources/db_updates/2/" + driver + "/1.sql", "THIS IS NOT SQL");

    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({}));

    EXPECT_EQ(service.exitCode(), 1);
    const std::string log = tree.logText();
    EXPECT_EQ(linesWith(log, "[ERROR] [prepareDb] Database update error").size(), 1u) << log;
    EXPECT_EQ(linesWith(log, "[ERROR] [initDb] Error during prepare database").size(), 1u) << log;
    EXPECT_EQ(lineOf(log, "'DB for providers'"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Dialects, ServiceDatabase, testsupport::bothDialects(), testsupport::dialectName);

// ----- retention at start-up ------------------------------------------------------------------------------

struct RetentionCase
{
    const char* name;
    bool shippedSettings; // otherwise no settings file: the all-empty record, zero retention
    long long messagesLeft;
};

void PrintTo(const RetentionCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ServiceRetention : public ::testing::TestWithParam<std::tuple<Dialect, RetentionCase>>,
                         public ServiceDatabaseFixture
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(std::get<0>(GetParam()));
        setUpService(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownService();
    }
};

// Zero retention adds no clean-up task, so old rows survive a run; the shipped retention deletes them.
TEST_P(ServiceRetention, OldRowsGoOnlyWithAPositiveStoreLimit)
{
    const RetentionCase& testCase = std::get<1>(GetParam());
    prepareOnly();
    seedOldMessages();
    ASSERT_EQ(messageCount(), 2);
    if (!testCase.shippedSettings) {
        fs::remove(tree.etc() / "qel-archive.yaml");
    }

    ServiceProcess service(tree);
    ASSERT_TRUE(service.start());
    if (testCase.shippedSettings) {
        ASSERT_TRUE(service.waitForError("Service is running")) << service.standardError().toStdString();
        ASSERT_TRUE(service.waitForError("Finish clean up database")) << service.standardError().toStdString();
        service.signal(SIGTERM);
        ASSERT_TRUE(service.waitForExit());
        EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
    } else if (service.waitForError("Service is running")) {
        // Without endpoints the servers may end start-up by themselves; the tasks were set up before them.
        service.signal(SIGTERM);
    }
    ASSERT_TRUE(service.waitForExit());

    const std::string log = tree.logText();
    if (!testCase.shippedSettings) {
        EXPECT_EQ(linesWith(log, "[WARNING] [loadConfig] Unable to load archive config '../etc/qel-archive.yaml'").size(),
                  1u)
            << log;
        EXPECT_NE(lineOf(log, "Opened database 'DB for tracks'"), std::string::npos) << log;
        EXPECT_EQ(linesWith(log, "VideoCleanerTask not created").size(), 2u) << log;
        EXPECT_EQ(linesWith(log, "DatabaseCleanerTask not created").size(), 2u) << log;
        EXPECT_EQ(lineOf(log, "Clean up database until"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "Clean up video until"), std::string::npos) << log;
    }
    EXPECT_EQ(messageCount(), testCase.messagesLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRetention,
    ::testing::Combine(testsupport::bothDialects(),
                       ::testing::Values(RetentionCase{"ZeroRetention", false, 2},
                                         RetentionCase{"ShippedRetention", true, 0})),
    [](const ::testing::TestParamInfo<std::tuple<Dialect, RetentionCase>>& info) {
        return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace service_database_test
