#include "ArchiveDbTestSupport.h"
#include "TcpRelay.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "archivecore/db/BaseArchiveDbSession.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "core/db/qtbase/StableDatabase.h"
#include "qttypes/Exceptions.h"
#include "testsupport/TestDatabase.h"
#include "testsupport/WaitUntil.h"
#include "zef.net/StableLinkSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace archive_db_session_test {

using namespace std::chrono_literals;
using appkit::logger::SeverityLevel;
using qel::archive::db::ArchiveDbSession;
using qel::archive::db::tests::ArchiveDbTest;
using qel::archive::db::tests::settingsText;
using qel::archive::db::tests::writeFile;
using testsupport::bothDialects;
using testsupport::Dialect;
using testsupport::dialectName;
using zef::net::StableLinkState;

QObject* connectionObject(ArchiveDbSession& session)
{
    return dynamic_cast<QObject*>(session.connection().get());
}

// Waits until the session's link reports the state, at most the time-out; true when it did.
bool waitForLinkState(ArchiveDbSession& session, StableLinkState state, std::chrono::milliseconds timeout)
{
    auto* link = dynamic_cast<qel::db::StableDatabase*>(session.connection().get());
    QEventLoop loop;
    QObject::connect(link->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &loop,
                     [&loop, state](const StableLinkState& reported) {
                         if (reported == state) {
                             loop.quit();
                         }
                     });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (link->linkState() != state) {
        loop.exec();
    }
    return link->linkState() == state;
}

class ArchiveDbSessionTest : public ArchiveDbTest
{
protected:
    void TearDown() override
    {
        relay.reset();
        ArchiveDbTest::TearDown();
    }

    // Writes settings that name a database that is not there yet: for SQLite a file in a folder still missing, for
    // PostgreSQL a relay to the test server on whose port nothing listens until it starts.
    void setLateDatabase()
    {
        if (dialect() == Dialect::Sqlite) {
            writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
                      settingsText(dialect(), "late/archive.db"));
            return;
        }
        relay = std::make_unique<qel::archive::db::tests::TcpRelay>(
            static_cast<std::uint16_t>(testsupport::pgTestSettings()->port));
        ASSERT_NE(relay->port(), 0);
        writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
                  settingsText(dialect(), "", relay->port()));
    }
    // Makes the database of setLateDatabase() reachable.
    void bringUpLateDatabase()
    {
        if (dialect() == Dialect::Sqlite) {
            std::filesystem::create_directories(root() / "cache" / "late");
        } else {
            ASSERT_TRUE(relay->start());
        }
    }

    std::unique_ptr<qel::archive::db::tests::TcpRelay> relay;
};

TEST_P(ArchiveDbSessionTest, ConnectsAtOnceWithTheDialectsTablesOnTheDatabaseThread)
{
    const auto started = std::chrono::steady_clock::now();
    auto session = manager().newSession("DB for providers");
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(session->isConnected()) << log.dump();
    EXPECT_LT(took, 4s);
    EXPECT_EQ(session->name(), "DB for providers");
    EXPECT_EQ(session->connection()->connectionName(), "DB for providers");
    EXPECT_EQ(connectionObject(*session)->thread(), manager().thread());
    if (dialect() == Dialect::Sqlite) {
        EXPECT_NE(dynamic_cast<qel::archive::dao::sqlite::SqliteTableProvider*>(session->tableProvider().get()),
                  nullptr);
    } else {
        EXPECT_NE(dynamic_cast<qel::archive::dao::psql::PsqlTableProvider*>(session->tableProvider().get()), nullptr);
    }
}

// Connecting and destroying wait on the database thread only: work queued to the calling thread meanwhile (on the
// main thread, a source's removal or a timer) runs after them, never inside them.
TEST_P(ArchiveDbSessionTest, ConnectAndDestructionRunNoWorkQueuedToTheCallingThread)
{
    QObject context;
    int ran = 0;
    QMetaObject::invokeMethod(&context, [&ran] { ++ran; }, Qt::QueuedConnection);
    auto session = manager().newSession("DB for providers");
    ASSERT_TRUE(session->isConnected()) << log.dump();
    EXPECT_EQ(ran, 0) << "connecting ran the queued work";

    session.reset();
    EXPECT_EQ(ran, 0) << "destruction ran the queued work";
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
}

// The database comes up after the session was made: the session keeps its tables and uses them once the
// link has connected.
TEST_P(ArchiveDbSessionTest, DatabaseThatStartsLaterIsUsedOnceItIsUp)
{
    ASSERT_NO_FATAL_FAILURE(setLateDatabase());

    const auto started = std::chrono::steady_clock::now();
    auto session = manager().newSession("DB for init schema");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(session->isConnected());
    // The whole connect time-out (a coarse timer may end it a little early), and no more.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 8s);
    const auto provider = session->tableProvider();
    EXPECT_FALSE(provider->deviceSourcesTable()->ensureSourceId("radar-1"));

    ASSERT_NO_FATAL_FAILURE(bringUpLateDatabase());
    ASSERT_TRUE(waitForLinkState(*session, StableLinkState::Connected, 10s)) << log.dump();

    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(session->tableProvider(), provider);
    EXPECT_TRUE(manager().prepareDb(*session)) << log.dump();
    EXPECT_TRUE(provider->deviceSourcesTable()->ensureSourceId("radar-1"));
    if (dialect() == Dialect::Sqlite) {
        EXPECT_TRUE(std::filesystem::exists(root() / "cache" / "late" / "archive.db"));
    }
}

// The folders of this source tree: no record names them.
std::string sourceTreeRoot()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/src/archivecore/"));
}

void expectOneLineEachWithoutSourcePaths(const testsupport::LogCapture& capture)
{
    const std::string root = sourceTreeRoot();
    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(root), std::string::npos) << record.message;
    }
}

// Shortens the interval of the outage reports for the life of the object.
class ShortOutageReports
{
public:
    explicit ShortOutageReports(std::chrono::milliseconds interval)
    {
        qel::db::QtBaseDatabase::setOutageReportIntervalForTesting(interval);
    }
    ~ShortOutageReports()
    {
        qel::db::QtBaseDatabase::setOutageReportIntervalForTesting(qel::db::QtBaseDatabase::outageReportInterval);
    }
};

// While the database is away the session tries again every second: it logs the loss once, then once an interval
// with the count of its failed opens, and its return once, each on one line.
TEST_P(ArchiveDbSessionTest, AnOutageIsLoggedOnceThenOnceAnIntervalAndItsEndOnce)
{
    constexpr auto interval = 1500ms;
    const ShortOutageReports shortReports(interval);
    ASSERT_NO_FATAL_FAILURE(setLateDatabase());
    const auto started = std::chrono::steady_clock::now();
    auto session = manager().newSession("DB for outage");
    ASSERT_FALSE(session->isConnected());
    const std::string summary = "Database 'DB for outage' still unavailable: ";
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count(SeverityLevel::WARNING, summary) >= 2; }, 10s))
        << log.dump();
    ASSERT_NO_FATAL_FAILURE(bringUpLateDatabase());
    ASSERT_TRUE(waitForLinkState(*session, StableLinkState::Connected, 10s)) << log.dump();
    const auto lasted = std::chrono::steady_clock::now() - started;

    // Of this session, at INFO and above: the loss, the reports, the return.
    std::vector<std::string> told;
    for (const auto& record : log.records()) {
        const bool ofSession = record.message.find("DB for outage") != std::string::npos
            || record.message.rfind("Can't open", 0) == 0;
        if (ofSession && record.severity && *record.severity >= SeverityLevel::INFO) {
            told.push_back(testsupport::toLine(record));
        }
    }
    ASSERT_GE(told.size(), 4u) << log.dump();
    EXPECT_EQ(told.front().rfind("ERROR Can't open ", 0), 0u) << told.front();
    EXPECT_EQ(told.back().rfind("INFO Opened database 'DB for outage' after ", 0), 0u) << told.back();
    const auto reports = static_cast<long long>(told.size()) - 2;
    for (std::size_t i = 1; i + 1 < told.size(); ++i) {
        EXPECT_EQ(told[i].rfind("WARNING " + summary, 0), 0u) << told[i];
    }
    EXPECT_LE(reports, lasted / interval + 1) << log.dump();
    // Each report counts the tries since the one before: about one a second.
    long long failedOpens = 0;
    for (const std::string& message : log.messages(SeverityLevel::WARNING)) {
        long long tries = 0;
        if (std::sscanf(message.c_str(), "Database 'DB for outage' still unavailable: %lld failed opens", &tries) == 1) {
            EXPECT_GE(tries, 1) << message;
            failedOpens += tries;
        }
    }
    EXPECT_GE(failedOpens, reports);
    expectOneLineEachWithoutSourcePaths(log);
}

// PostgreSQL's notices (here of a table that is there already, and one of two lines) are the log's, at DEBUG.
TEST_P(ArchiveDbSessionTest, ServerNoticesGoIntoTheLogAtDebugOnOneLine)
{
    if (dialect() != Dialect::Postgres) {
        GTEST_SKIP() << "notices are PostgreSQL's";
    }
    auto session = connectedSession("DB for notices");
    ASSERT_TRUE(execute(*session, "CREATE TEMP TABLE noticed (a INT)"));
    ASSERT_TRUE(execute(*session, "CREATE TEMP TABLE IF NOT EXISTS noticed (a INT)"));
    ASSERT_TRUE(execute(*session, "DO $$BEGIN RAISE NOTICE E'first line\\n\\tsecond line'; END$$"));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "PostgreSQL notice on 'DB for notices': NOTICE:  relation \"noticed\" "
                                              "already exists, skipping"),
              1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "PostgreSQL notice on 'DB for notices': NOTICE:  first line second line"),
              1)
        << log.dump();
    expectOneLineEachWithoutSourcePaths(log);
}

// A database thread kept busy past the responding time-out (a run of opens and closes of other sessions, a slow
// open) holds back the connection's own signs of life: a connection that has not failed stays open through it.
TEST_P(ArchiveDbSessionTest, ABusyDatabaseThreadClosesNoHealthyConnection)
{
    auto session = connectedSession("DB for providers");
    ASSERT_TRUE(waitForLinkState(*session, StableLinkState::Connected, 5s)) << log.dump();
    auto* connection = dynamic_cast<qel::db::QtBaseDatabase*>(session->connection().get());
    ASSERT_NE(connection, nullptr);
    const auto respondingTimeout = *qel::archive::db::BaseArchiveDbSession::createPolicySettings().respondingTimeout;

    std::mutex mutex;
    std::vector<StableLinkState> states;
    std::atomic<int> responses{0};
    std::atomic<bool> busyEnded{false};
    QObject watcher;
    watcher.moveToThread(manager().thread());
    QObject::connect(connection->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &watcher,
                     [&](const StableLinkState& state) {
                         const std::lock_guard<std::mutex> guard(mutex);
                         states.push_back(state);
                     }, Qt::DirectConnection);
    QObject::connect(connection, &qel::db::QtBaseDatabase::databaseResponded, &watcher,
                     [&] { responses += busyEnded.load() ? 1 : 0; }, Qt::DirectConnection);
    QMetaObject::invokeMethod(
        &watcher,
        [&] {
            // Busy, as with other work queued to the thread: none of its timers or queued signals runs meanwhile.
            const auto until = std::chrono::steady_clock::now() + respondingTimeout + 500ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            busyEnded = true;
        },
        Qt::QueuedConnection);
    // Two state checks after the busy time: the time-out that was due meanwhile has been decided.
    ASSERT_TRUE(testsupport::waitUntil([&] { return responses.load() >= 2; }, respondingTimeout * 3)) << log.dump();

    {
        const std::lock_guard<std::mutex> guard(mutex);
        EXPECT_TRUE(states.empty()) << log.dump();
    }
    EXPECT_EQ(connection->linkState(), StableLinkState::Connected);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Closed database 'DB for providers'"), 0) << log.dump();
    EXPECT_EQ(queryNumber(*session, "SELECT 7"), 7) << log.dump();
    QObject::disconnect(connection->linkSignals(), nullptr, &watcher, nullptr);
    QObject::disconnect(connection, nullptr, &watcher, nullptr);
}

// Sessions live on the database thread and are used by other threads at the same time.
TEST_P(ArchiveDbSessionTest, SessionsAreUsedFromOtherThreads)
{
    {
        auto init = connectedSession("DB for init schema");
        ASSERT_TRUE(manager().prepareDb(*init)) << log.dump();
    }
    auto providers = connectedSession("DB for providers");
    auto tracks = connectedSession("DB for tracks");
    ASSERT_TRUE(providers->isConnected() && tracks->isConnected());

    std::mutex mutex;
    std::set<int> ids;
    int failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        ArchiveDbSession* session = (t % 2 == 0 ? providers : tracks).get();
        threads.emplace_back([&, session, t] {
            for (int k = 0; k < 5; ++k) {
                const QString source = QString("thread-%1-%2").arg(t).arg(k);
                const auto id = session->tableProvider()->deviceSourcesTable()->ensureSourceId(source);
                const auto again = session->tableProvider()->deviceSourcesTable()->ensureSourceId(source);
                const std::lock_guard<std::mutex> guard(mutex);
                if (!id || id != again) {
                    ++failures;
                } else {
                    ids.insert(*id);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures, 0) << log.dump();
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(queryNumber(*providers, "SELECT COUNT(*) FROM " + table("sources")), 20);
    EXPECT_EQ(connectionObject(*providers)->thread(), manager().thread());
    EXPECT_EQ(connectionObject(*tracks)->thread(), manager().thread());
}

// Task runs make, use and drop their sessions on pool threads.
TEST_P(ArchiveDbSessionTest, SessionIsMadeUsedAndDroppedOnAWorker)
{
    {
        auto init = connectedSession("DB for init schema");
        ASSERT_TRUE(manager().prepareDb(*init)) << log.dump();
    }
    bool connected = false;
    std::optional<int> id;
    QThread* owner = nullptr;
    std::thread worker([&] {
        auto session = manager().newSession("DB for a task");
        connected = session->isConnected();
        if (connected) {
            owner = connectionObject(*session)->thread();
            id = session->tableProvider()->deviceSourcesTable()->ensureSourceId("radar-task");
        }
    });
    worker.join();

    EXPECT_TRUE(connected) << log.dump();
    EXPECT_EQ(owner, manager().thread());
    EXPECT_TRUE(id);
}

// A session is destroyed on the main thread or on a worker of its own; either way the connection is deleted on
// the database thread, where its timers and supervision run, before the destruction returns.
TEST_P(ArchiveDbSessionTest, DestroyedSessionHasItsConnectionDeletedOnTheDatabaseThreadFirst)
{
    for (const bool onWorker : {false, true}) {
        auto session = connectedSession(onWorker ? "DB for a task" : "DB for providers");
        ASSERT_TRUE(session->isConnected());
        std::atomic<QThread*> deletingThread{nullptr};
        QThread* ownerAtDeletion = nullptr;
        QObject::connect(connectionObject(*session), &QObject::destroyed, [&](QObject* object) {
            ownerAtDeletion = object->thread();
            deletingThread = QThread::currentThread();
        });

        QThread* destroyingThread = nullptr;
        if (onWorker) {
            std::thread worker([&] {
                destroyingThread = QThread::currentThread();
                session.reset();
            });
            worker.join();
        } else {
            destroyingThread = QThread::currentThread();
            session.reset();
        }

        EXPECT_NE(destroyingThread, manager().thread());
        EXPECT_EQ(deletingThread.load(), manager().thread()) << (onWorker ? "worker" : "main thread");
        EXPECT_EQ(ownerAtDeletion, manager().thread()) << (onWorker ? "worker" : "main thread");
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ArchiveDbSessionTest, bothDialects(), dialectName);

class SqliteSessionTest : public ::testing::Test, public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(Dialect::Sqlite);
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
};

// Where a "file" of the settings puts the database: a relative name inside the cache folder, an absolute path as it
// stands. Paths are relative to the working folder's root; absolute ones are written below it.
struct SqliteFileCase
{
    const char* name;
    std::string file;      // as the settings give it; "<root>" is the working folder's root
    std::string expected;  // where the file is made, below the root
};

class SqliteFileTest : public SqliteSessionTest, public ::testing::WithParamInterface<SqliteFileCase>
{
};

TEST_P(SqliteFileTest, FileIsWhereTheSettingsNameIt)
{
    std::string file = GetParam().file;
    if (file.rfind("<root>", 0) == 0) {
        file.replace(0, 6, root().string());
    }
    const std::filesystem::path expected = root() / GetParam().expected;
    std::filesystem::create_directories(expected.parent_path());
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), settingsText(Dialect::Sqlite, file));

    auto session = connectedSession("DB for providers");

    EXPECT_TRUE(std::filesystem::is_regular_file(expected)) << file;
    EXPECT_EQ(qel::archive::db::sqliteFilePath({file}),
              GetParam().file.rfind("<root>", 0) == 0 ? expected.string() : "../cache/" + GetParam().file);
    // Nothing of it under the cache folder's own tree but what a relative name asks for.
    std::size_t inCache = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "cache")) {
        inCache += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(inCache, GetParam().expected.rfind("cache/", 0) == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SqliteFileTest,
    ::testing::Values(SqliteFileCase{"Name", "archive.db", "cache/archive.db"},
                      SqliteFileCase{"RelativePath", "sub/archive.db", "cache/sub/archive.db"},
                      SqliteFileCase{"RelativeBesideTheCache", "../data/archive.db", "data/archive.db"},
                      SqliteFileCase{"AbsolutePath", "<root>/srv/archive/qel.db", "srv/archive/qel.db"}),
    [](const ::testing::TestParamInfo<SqliteFileCase>& info) { return std::string(info.param.name); });

// Settings without the driver's part open no connection with empty values: the session stays unconnected
// at once, and says so.
TEST_F(SqliteSessionTest, SettingsWithoutTheDriversPartOpenNothing)
{
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), "driver: sqlite\n");
    const auto started = std::chrono::steady_clock::now();

    auto session = manager().newSession("DB for providers");

    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "DB session 'DB for providers': no connection, the database "
                                                   "settings have no part for driver 'postgres'"))
        << log.dump();
    EXPECT_THROW(session->connection(), exception::MissingEntity);
    EXPECT_THROW(session->tableProvider(), exception::MissingEntity);
}

class PostgresPasswordTest : public ::testing::TestWithParam<bool>, public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(Dialect::Postgres);
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
};

TEST_P(PostgresPasswordTest, PasswordIsNeverLogged)
{
    const bool rightPassword = GetParam();
    const std::string password = rightPassword ? testsupport::pgTestSettings()->password.toStdString()
                                               : std::string("wrong-Secret-42");
    ASSERT_FALSE(password.empty());
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
              settingsText(Dialect::Postgres, "", std::nullopt, password));
    {
        auto session = manager().newSession("DB for init schema");
        ASSERT_EQ(session->isConnected(), rightPassword) << log.dump();
        if (rightPassword) {
            EXPECT_TRUE(manager().prepareDb(*session));
        }
    }

    ASSERT_FALSE(log.records().empty());
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, PostgresPasswordTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Right" : "Wrong");
                         });

} // namespace archive_db_session_test
