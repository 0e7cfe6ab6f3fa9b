#include "FakeDeviceService.h"
#include "ServiceRuntime.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/TestDatabase.h"
#include "testsupport/WaitUntil.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service_database_test {

using namespace qel::archive::servicetest;
using fake_device_service::FakeDeviceService;
using testsupport::Dialect;
using namespace std::chrono_literals;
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
        // One record says the database is ready and which one the settings named, without its password.
        const auto ready = linesWith(log, "[INFO] [initDb] Database is ready: " + databaseText());
        EXPECT_EQ(ready.size(), 1u) << log;
        EXPECT_EQ(linesWith(log, "Database is ready").size(), 1u) << log;
        if (dialect == Dialect::Postgres) {
            EXPECT_EQ(lineOf(log, testsupport::pgTestSettings()->password.toStdString()), std::string::npos) << log;
        }
    }

    // How the ready record names the test's database.
    std::string databaseText() const
    {
        if (dialect == Dialect::Sqlite) {
            return "SQLite file '../cache/archive.db'";
        }
        const auto pg = testsupport::pgTestSettings();
        return "PostgreSQL database '" + pg->database.toStdString() + "' on " + pg->host.toStdString() + ":"
            + std::to_string(pg->port) + " as user '" + pg->user.toStdString() + "'";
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

// A table of cases, each run on a dialect: the service's tree and database set up for the dialect.
template <typename Case>
class ServiceDialectCase : public ::testing::TestWithParam<std::tuple<Dialect, Case>>, public ServiceDatabaseFixture
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(std::get<0>(this->GetParam()));
        setUpService(std::get<0>(this->GetParam()));
    }
    void TearDown() override
    {
        tearDownService();
    }
};

// "<dialect>_<case>" as the name of a case run on a dialect.
template <typename Case>
std::string dialectCaseName(const ::testing::TestParamInfo<std::tuple<Dialect, Case>>& info)
{
    return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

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
    bool shippedSettings; // otherwise the shipped file with the store limits and clean-up periods 0
    long long messagesLeft;
};

void PrintTo(const RetentionCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ServiceRetention : public ServiceDialectCase<RetentionCase>
{
};

// Zero retention adds no clean-up task, so old rows survive a run; the shipped retention deletes them.
TEST_P(ServiceRetention, OldRowsGoOnlyWithAPositiveStoreLimit)
{
    const RetentionCase& testCase = std::get<1>(GetParam());
    prepareOnly();
    seedOldMessages();
    ASSERT_EQ(messageCount(), 2);
    if (!testCase.shippedSettings) {
        std::ifstream shipped(tree.etc() / "qel-archive.yaml");
        std::string text((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
        for (const std::string limit :
             {"video_cleanup_period: ", "video_store_limit: ", "db_cleanup_period: ", "db_store_limit: "}) {
            const auto at = text.find(limit);
            ASSERT_NE(at, std::string::npos) << limit;
            text.replace(at + limit.size(), text.find('\n', at) - at - limit.size(), "0");
        }
        tree.writeEtc("qel-archive.yaml", text);
    }

    ServiceProcess service(tree);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForError("Service is running")) << service.standardError().toStdString();
    if (testCase.shippedSettings) {
        ASSERT_TRUE(service.waitForError("Finish clean up database")) << service.standardError().toStdString();
    }
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit());
    EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();

    const std::string log = tree.logText();
    if (!testCase.shippedSettings) {
        EXPECT_EQ(lineOf(log, "Unable to load archive config"), std::string::npos) << log;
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
    dialectCaseName<RetentionCase>);

// ----- a stop asked for during start-up -------------------------------------------------------------------

// Where start-up stands when the signal comes; the test holds it there until the signal is sent.
enum class StopMoment
{
    // Reading the log's settings: a pipe the test writes them into after the signal.
    BeforeTheLog,
    // Preparing the schema: a schema update waits for a lock the test holds.
    SchemaPreparation,
    // Connecting the stored sources (PostgreSQL): the first source reads its feed and has its interval open,
    // the second one's row waits for a lock the test holds.
    SourcesConnecting,
};

struct StartUpStopCase
{
    const char* name;
    StopMoment moment;
};

void PrintTo(const StartUpStopCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ServiceStartUpStop : public ServiceDialectCase<StartUpStopCase>
{
protected:
    // Sends the signal while the service is inside the log's set-up, then hands it the settings.
    void stopBeforeTheLog(ServiceProcess& service)
    {
        const fs::path settings = tree.etc() / "qel-archive.log.ini";
        fs::remove(settings);
        ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        ASSERT_TRUE(service.start()) << service.processError().toStdString();
        // Opening a pipe's writing end without blocking succeeds only once a reader has it open.
        int pipe = -1;
        ASSERT_TRUE(testsupport::waitUntil(
            [&]() {
                pipe = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return pipe >= 0 || !service.running();
            },
            60s));
        ASSERT_GE(pipe, 0) << service.standardError().toStdString();
        service.signal(SIGTERM);
        const std::string text = tree.testLogSettings();
        const ssize_t written = ::write(pipe, text.data(), text.size());
        ::close(pipe);
        ASSERT_EQ(written, static_cast<ssize_t>(text.size()));
    }

    void stopDuringSchemaPreparation(ServiceProcess& service)
    {
        const bool sqlite = dialect == Dialect::Sqlite;
        const std::string driver = sqlite ? "sqlite" : "postgres";
        // A new database takes the newest version without running its scripts; the next version then runs.
        tree.writeFile("share/resources/db_updates/1/" + driver + "/1.sql", "SELECT 1");
        prepareOnly();
        tree.writeFile("share/resources/db_updates/2/" + driver + "/1.sql",
                       sqlite ? "CREATE TABLE stop_probe ( n INTEGER )" : "SELECT pg_advisory_xact_lock(72501)");
        ASSERT_TRUE(execute(sqlite ? "BEGIN IMMEDIATE" : "SELECT pg_advisory_lock(72501)"));
        ASSERT_TRUE(service.start()) << service.processError().toStdString();
        const bool preparing = service.waitForError("Opened database 'DB for init schema'");
        service.signal(SIGTERM);
        ASSERT_TRUE(execute(sqlite ? "ROLLBACK" : "SELECT pg_advisory_unlock(72501)"));
        ASSERT_TRUE(preparing) << tree.logText();
    }

    void stopWhileSourcesConnect(ServiceProcess& service, FakeDeviceService& device)
    {
        prepareOnly();
        device.setAnswer("device/get_device_id", {200, R"({"id":"device-a"})", "application/json"});
        device.setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        http::ConnectionSettings nobody;
        nobody.host = QStringLiteral("127.0.0.1");
        nobody.port = probe.serverPort();
        probe.close();
        QJsonArray sources;
        for (const auto& [id, reached] : {std::pair{"device-a", true}, std::pair{"device-b", false}}) {
            qel::archive::core::SourceSettings source;
            source.id = QString::fromLatin1(id);
            source.name = id;
            source.deviceId = QString::fromLatin1(id);
            source.http = reached ? device.httpEndpoint() : nobody;
            source.broadcast = reached ? device.feedEndpoint() : nobody;
            sources.append(ToJsonConverter<qel::archive::core::SourceSettings>::convert(source));
        }
        tree.writeFile("cache/qel-archive_sources.json",
                       QJsonDocument(QJsonObject{{"sources", sources}}).toJson().toStdString());
        // The insert of the second source's row waits for a lock the test holds; the first one's does not.
        ASSERT_TRUE(execute("CREATE FUNCTION " + table("stop_probe_wait") + "() RETURNS trigger AS $$ BEGIN "
                            "PERFORM pg_advisory_xact_lock(72502); RETURN NEW; END $$ LANGUAGE plpgsql"));
        ASSERT_TRUE(execute("CREATE TRIGGER stop_probe BEFORE INSERT ON " + table("sources")
                            + " FOR EACH ROW WHEN ( NEW.source_unique = 'device-b' ) EXECUTE FUNCTION "
                            + table("stop_probe_wait") + "()"));
        ASSERT_TRUE(execute("SELECT pg_advisory_lock(72502)"));

        ASSERT_TRUE(service.start()) << service.processError().toStdString();
        const bool reading = device.waitForFeedClients(1, 60000);
        const bool intervalOpen = reading && testsupport::waitUntil([&]() {
            device.sendText(QStringLiteral(R"({"type":"sync","seq":1})"));
            return number("SELECT COUNT(*) FROM " + table("segments") + " WHERE segment_end IS NULL").value_or(0) > 0;
        }, 60s);
        const bool waiting = intervalOpen && testsupport::waitUntil([&]() {
            return number("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND locktype = 'advisory'").value_or(0) > 0;
        }, 60s);
        service.signal(SIGTERM);
        ASSERT_TRUE(execute("SELECT pg_advisory_unlock(72502)"));
        EXPECT_TRUE(reading) << tree.logText();
        EXPECT_TRUE(intervalOpen) << tree.logText();
        ASSERT_TRUE(reading && intervalOpen && waiting) << tree.logText();
    }
};

// Whenever the signal comes, start-up ends through the stop of a running service: exit code 0, the same first
// and last records, every interval that was opened closed, and nothing started after the step it came in.
TEST_P(ServiceStartUpStop, SigtermEndsStartUpInOrder)
{
    const StopMoment moment = std::get<1>(GetParam()).moment;
    ServiceProcess service(tree);
    FakeDeviceService device;
    switch (moment) {
    case StopMoment::BeforeTheLog:
        stopBeforeTheLog(service);
        break;
    case StopMoment::SchemaPreparation:
        stopDuringSchemaPreparation(service);
        break;
    case StopMoment::SourcesConnecting:
        stopWhileSourcesConnect(service, device);
        break;
    }
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(service.waitForExit());

    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
    const std::string log = tree.logText();
    const std::vector<std::string> stopping = linesWith(log, "Service stopping on SIGTERM");
    ASSERT_EQ(stopping.size(), 1u) << log;
    EXPECT_NE(stopping.front().find("[INFO]"), std::string::npos) << stopping.front();
    EXPECT_LT(lineOf(log, "QEL Archive"), lineOf(log, "Service stopping on SIGTERM")) << log;
    EXPECT_EQ(lineOf(log, "Service stopped, exit code 0") + 1, linesWith(log, "").size()) << log;
    EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
    EXPECT_EQ(linesWith(log, "[ERROR]").size(), 0u) << log;
    switch (moment) {
    case StopMoment::BeforeTheLog:
        EXPECT_EQ(lineOf(log, "Opened database"), std::string::npos) << log;
        break;
    case StopMoment::SchemaPreparation:
        EXPECT_NE(lineOf(log, "Updating DB schema to version 2"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "'DB for providers'"), std::string::npos) << log;
        break;
    case StopMoment::SourcesConnecting:
        EXPECT_GE(number("SELECT COUNT(*) FROM " + table("segments")).value_or(0), 1) << log;
        EXPECT_EQ(number("SELECT COUNT(*) FROM " + table("segments") + " WHERE segment_end IS NULL"), 0) << log;
        EXPECT_EQ(lineOf(log, "Websocket server listening on"), std::string::npos) << log;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EitherDialect, ServiceStartUpStop,
    ::testing::Combine(testsupport::bothDialects(),
                       ::testing::Values(StartUpStopCase{"BeforeTheLog", StopMoment::BeforeTheLog},
                                         StartUpStopCase{"SchemaPreparation", StopMoment::SchemaPreparation})),
    dialectCaseName<StartUpStopCase>);

// Only PostgreSQL lets a second source wait while the first one writes.
INSTANTIATE_TEST_SUITE_P(
    PostgresOnly, ServiceStartUpStop,
    ::testing::Combine(::testing::Values(Dialect::Postgres),
                       ::testing::Values(StartUpStopCase{"SourcesConnecting", StopMoment::SourcesConnecting})),
    dialectCaseName<StartUpStopCase>);

} // namespace service_database_test
