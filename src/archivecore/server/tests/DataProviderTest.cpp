/*
 * Checks the answers and the failures of DataProvider on a small seeded archive in each dialect.
 * The queries return futures of different types, so a table of cases wraps each one: its start
 * function begins the query and returns a waiter, and calling the waiter blocks and gives an
 * Outcome of plain strings. This lets one test body serve every case. The provider works over two
 * sessions, and each case names the session whose connection lock its query takes, so that a test
 * can block the right one. Checks that fit a single query only stand in a second suite, which
 * takes just the dialect as its parameter.
 */
#include "ArchiveTestDatabase.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/TrackArchiveImpl.h"
#include "core/archive/DatesInfoVsJson.h"
#include "core/archive/TrackDatesInfoVsJson.h"
#include "archivecore/server/DataProvider.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include "qttypes/FileLocations.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonDocument>
#include <QStringList>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace data_provider_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using qel::archive::core::segments::Type;
using qel::archive::server::DataProvider;
using testsupport::Dialect;
using namespace std::chrono_literals;

const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0, 0, 0), Qt::UTC);
// The length is given explicitly: one byte for the escape and 11 for the text make 12, the size
// the Previews case expects.
const QByteArray previewBytes("\x89PNG-preview", 12);

qelcore::TrackId trackId(const QString& unique)
{
    return {2, unique, "unit-1", "radar-1"};
}

// The tracks differ in their start, so their order by time is definite: with 0, 5 and 10 minutes
// they start at 10:00, 10:05 and 10:10.
qelcore::Track seededTrack(const QString& unique, int minutes)
{
    qelcore::Track track;
    track.id = trackId(unique);
    const QDateTime start = T0.addSecs(60LL * minutes);
    for (int i = 0; i < 2; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = start.addSecs(i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    track.objectClass = qelcore::ObjectClass::DRONE;
    track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::DRONE, qelcore::DeviceUnitType::RADAR,
                                                      start};
    return track;
}

// What a waited-for answer showed: its error, its value in short and the short form of an empty value.
struct Outcome
{
    std::optional<zef::rest::ErrorInfo> error;
    std::string summary;
    // Needed because an empty value need not give an empty text: tracksSummary writes " of " and a
    // count even without tracks. The test of a failed query compares with this and needs no
    // knowledge of the type.
    std::string emptySummary;
};

using Waiter = std::function<Outcome()>;

// Hides T behind a plain function. The future and the summarising function are captured by value,
// so the waiter stays valid after the start function that made it has returned. Callers name T
// explicitly, since it can't be deduced from a lambda passed for the std::function.
template <class T>
Waiter waiter(QFuture<zef::rest::ResultInfo<T>> future, std::function<std::string(const T&)> summarise)
{
    return [future, summarise]() mutable {
        const auto result = future.result();
        return Outcome{result.error, summarise(result.value), summarise(T{})};
    };
}

std::string joined(const QStringList& parts)
{
    return parts.join(", ").toStdString();
}

std::string tracksSummary(const qel::archive::core::TracksInfo& info)
{
    QStringList parts;
    for (const auto& track : info.tracks) {
        parts << track.id.unique;
    }
    // The count covers all matches and not just the page: a page of two out of three tracks reads
    // "t-3, t-2 of 3".
    return joined(parts) + " of " + std::to_string(info.allTracksCount);
}

std::string segmentsSummary(const qel::archive::core::SegmentsInfo& info)
{
    QStringList parts;
    for (const auto& segment : info.segments) {
        parts << QString("%1 %2-%3")
                     .arg(qel::archive::core::segments::TypeQt::toInternalString(
                         static_cast<qel::archive::core::segments::TypeQt::Value>(segment.type)))
                     .arg(segment.begin.toUTC().toString("HH:mm"))
                     .arg(segment.end.toUTC().toString("HH:mm"));
    }
    return joined(parts);
}

std::string datesSummary(const qel::archive::core::DatesInfo& info)
{
    QStringList parts;
    for (const auto& date : info.dates) {
        parts << qel::archive::core::segments::TypeQt::toInternalString(
                     static_cast<qel::archive::core::segments::TypeQt::Value>(date.type))
                + " " + date.date.toString(Qt::ISODate);
    }
    return joined(parts);
}

// Which session's connection a query takes the lock of.
enum class Session
{
    Providers,
    Tracks
};

// One query of the provider: how to start it and what it answers on the seeded archive.
struct QueryCase
{
    const char* name;
    Session session;
    // Gets the provider as an argument because the table is built once, while each test makes a
    // provider of its own.
    std::function<Waiter(DataProvider&)> start;
    std::string seeded;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of QueryCase.
// Without it a failure message would show the parameter's raw bytes.
void PrintTo(const QueryCase& query, std::ostream* stream)
{
    *stream << query.name;
}

const std::vector<QueryCase> queryCases = {
    {"Tracks", Session::Tracks,
     [](DataProvider& provider) {
         qel::archive::core::TrackFilter filter;
         filter.deviceIds = {"radar-1"};
         filter.offset = 0;
         // Smaller than the three seeded tracks, so the answer shows the order, newest first, as
         // well as the full count beside a cut page.
         filter.count = 2;
         return waiter<qel::archive::core::TracksInfo>(provider.findTracks(filter), tracksSummary);
     },
     "t-3, t-2 of 3"},
    {"TrackById", Session::Tracks,
     [](DataProvider& provider) {
         return waiter<qel::archive::core::TrackInfo>(
             provider.findTrackById(trackId("t-2")), [](const qel::archive::core::TrackInfo& info) {
                 return info.track ? info.track->id.unique.toStdString() + " with "
                         + std::to_string(info.track->points.size()) + " points"
                                   : std::string("none");
             });
     },
     "t-2 with 2 points"},
    {"TrackByUnknownId", Session::Tracks,
     [](DataProvider& provider) {
         // An id that isn't stored is no error: the answer comes without one and with an empty
         // track.
         return waiter<qel::archive::core::TrackInfo>(
             provider.findTrackById(trackId("t-none")), [](const qel::archive::core::TrackInfo& info) {
                 return info.track ? info.track->id.unique.toStdString() : std::string("none");
             });
     },
     "none"},
    {"TrackDates", Session::Tracks,
     [](DataProvider& provider) {
         return waiter<qel::archive::core::TrackDatesInfo>(
             provider.findTrackDates({"radar-1", QTimeZone("UTC")}),
             [](const qel::archive::core::TrackDatesInfo& info) {
                 QStringList parts;
                 for (const auto& date : info.dates) {
                     parts << date.toString(Qt::ISODate);
                 }
                 return joined(parts);
             });
     },
     "2024-03-05"},
    {"Previews", Session::Tracks,
     [](DataProvider& provider) {
         // Asks for two tracks although only t-1 has a preview stored: t-2 is left out of the
         // answer, not returned with zero bytes.
         return waiter<qel::archive::core::TracksPreview>(
             provider.findPreviews({trackId("t-1"), trackId("t-2")}),
             [](const qel::archive::core::TracksPreview& info) {
                 QStringList parts;
                 for (const auto& preview : info.previews) {
                     parts << preview.trackId.unique + ":" + QString::number(preview.preview.size()) + " bytes";
                 }
                 return joined(parts);
             });
     },
     "t-1:12 bytes"},
    {"Telemetries", Session::Providers,
     [](DataProvider& provider) {
         // The seeded "mode" entry lies between the two temperatures in time, so its absence shows
         // that the tag selects. The times are seconds since 1970 as text: 1709632800 is 10:00:00
         // UTC on 5 March 2024, and the second value is 60 s later.
         return waiter<QJsonObject>(provider.findTelemetries(QJsonObject{{"tags", QJsonArray{"temperature"}}}),
                                    [](const QJsonObject& answer) {
                                        return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
                                    });
     },
     R"({"telemetries":[{"data":"20","tag":"temperature","time":"1709632800"},)"
     R"({"data":"21","tag":"temperature","time":"1709632860"}]})"},
    {"Segments", Session::Providers,
     [](DataProvider& provider) {
         // The window runs from 09:00 to 11:00 and holds both segments whole, so their own begin
         // and end come back.
         return waiter<qel::archive::core::SegmentsInfo>(
             provider.findSegments({T0.addSecs(-3600), T0.addSecs(3600), "radar-1"}), segmentsSummary);
     },
     "BROADCAST 10:00-10:30, VIDEO 10:05-10:20"},
    {"Dates", Session::Providers,
     [](DataProvider& provider) {
         // Both segments lie on the same day, yet the answer has two entries: a date is listed per
         // segment type.
         return waiter<qel::archive::core::DatesInfo>(provider.findDates("radar-1", "UTC"), datesSummary);
     },
     "BROADCAST 2024-03-05, VIDEO 2024-03-05"},
};

// A seeded archive of one dialect and a data provider over two sessions of it, as the service has them.
class SeededArchive
{
protected:
    void setUpArchive(Dialect dialect)
    {
        QEL_REQUIRE_DIALECT(dialect);
        database.emplace(dialect);
        ASSERT_TRUE(database->open());
        seed();
        providers = database->newSession("DB for providers");
        tracks = database->newSession("DB for tracks");
        // Checked before the next line dereferences both sessions.
        ASSERT_TRUE(providers && providers->isConnected() && tracks && tracks->isConnected());
        provider = std::make_unique<DataProvider>(providers->tableProvider(), tracks->tableProvider());
    }
    void tearDownArchive()
    {
        // The provider uses tables of both sessions, so it goes first, then the sessions, then the
        // database they came from. Each reset also copes with a member that an early end of the
        // setup left empty.
        provider.reset();
        tracks.reset();
        providers.reset();
        database.reset();
    }

    gsl::not_null<qel::db::Database*> connectionOf(Session session) const
    {
        return session == Session::Providers ? providers->connection() : tracks->connection();
    }

    std::optional<ArchiveTestDatabase> database;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> providers;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> tracks;
    std::unique_ptr<DataProvider> provider;

private:
    void seed()
    {
        auto* tables = database->provider();
        qel::archive::dao::TrackArchiveImpl archive(tables);
        const auto written = archive.insert(QList<qelcore::Track>{seededTrack("t-1", 0), seededTrack("t-2", 5),
                                                                  seededTrack("t-3", 10)});
        ASSERT_EQ(written, (std::vector<bool>{true, true, true}));
        // Only t-1 gets a preview; the Previews case depends on t-2 having none.
        archive.insert(qel::archive::core::TrackPreview{trackId("t-1"), previewBytes});
        const int sourceId = database->sourceId("radar-1");
        ASSERT_TRUE(tables->telemetryTable()->insert({{T0, "temperature", "20"},
                                                      {T0.addSecs(30), "mode", "ON"},
                                                      {T0.addSecs(60), "temperature", "21"}},
                                                     sourceId));
        auto* segments = tables->segmentsTable().get();
        // Opened at T0 and closed 1800 s later, this segment is 10:00-10:30. The video segment,
        // from 300 s to 1200 s, is 10:05-10:20 and so lies inside it.
        segments->openSegment(Type::BROADCAST, sourceId, T0);
        segments->closeSegment(Type::BROADCAST, sourceId, T0.addSecs(1800));
        segments->openSegment(Type::VIDEO, sourceId, T0.addSecs(300));
        segments->closeSegment(Type::VIDEO, sourceId, T0.addSecs(1200));
        ASSERT_EQ(database->rowCount("segments"), 2);
    }
};

// The parameter is a pair of dialect and query case, so each test below runs for every combination
// of the two.
class DataProviderQuery : public ::testing::TestWithParam<std::tuple<Dialect, QueryCase>>, public SeededArchive
{
protected:
    void SetUp() override
    {
        setUpArchive(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownArchive();
    }
    const QueryCase& query() const
    {
        return std::get<1>(GetParam());
    }
};

TEST_P(DataProviderQuery, AnswersTheSeededArchive)
{
    // The first call starts the query and returns the waiter, the second one waits for the answer.
    const Outcome outcome = query().start(*provider)();

    // The text after << is evaluated only when the check fails, so the empty error is not
    // dereferenced in a passing run.
    EXPECT_FALSE(outcome.error) << outcome.error->text.toStdString();
    EXPECT_EQ(outcome.summary, query().seeded);
}

TEST_P(DataProviderQuery, LockHeldPastItsWaitIsDatabaseUnavailable)
{
    // Cuts the wait for the lock to 100 ms, so the query gives up while the holder still has it.
    // It must come before the query starts.
    const qel::db::testing::ShortLockWait wait(100ms);
    Outcome outcome;
    {
        // Held on a thread of its own: waiting for the future may run the query on this thread.
        qel::db::testing::LockHolder holder(*connectionOf(query().session));
        ASSERT_TRUE(holder.isLocked());
        outcome = query().start(*provider)();
    }

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->text, "Database unavailable");
    EXPECT_EQ(outcome.error->code, 503);
    // A failed query carries an empty value beside its error, not a partial one.
    EXPECT_EQ(outcome.summary, outcome.emptySummary);
    // Once the lock is free again the same query answers.
    const Outcome after = query().start(*provider)();
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.summary, query().seeded);
}

// Another client holds the database: on SQLite the file (a process with its own connection, or a backup tool),
// while a store's write waits for it, holding the connections' lock for its busy time-out again and again; on
// PostgreSQL every table of the archive, in ACCESS EXCLUSIVE mode. The operator's query waits neither for the lock's
// 60 s nor for its statement's busy time-out or the table: it answers 503 within 5 s, the outage one ERROR with its
// reason and one INFO at its end.
TEST_P(DataProviderQuery, ADatabaseAnotherClientHoldsIsUnavailableWithinFiveSeconds)
{
    const bool postgres = std::get<0>(GetParam()) == Dialect::Postgres;
    // Takes the connection's lock for one statement and releases it on return. If the lock isn't
    // obtained, no statement is made and the result is false. A transaction begun this way stays
    // open between calls, because it belongs to the connection and not to the lock.
    const auto run = [](qel::db::Database& connection, const std::string& sql) {
        const auto lock = connection.lockConnection(QEL_SOURCE_LOCATION());
        return lock.isLocked() && connection.createStatement()->execute(sql);
    };
    auto holder = database->newSession("holder");
    ASSERT_TRUE(holder);
    // On SQLite a client of the file outside the process's connections, which therefore never waits for them.
    const QString fileClient = QStringLiteral("another client of the file");
    std::optional<QSqlDatabase> file;
    if (postgres) {
        std::string tables;
        {
            // The block around this ends the lock and the result before run locks the same
            // connection again.
            const auto lock = holder->connection()->lockConnection(QEL_SOURCE_LOCATION());
            const auto names = holder->connection()->createStatement()->runSelect(
                "SELECT tablename FROM pg_tables WHERE schemaname = 'qel_archive'");
            while (names->next()) {
                // Builds one list for a single LOCK TABLE: tables a and b give "qel_archive.a,
                // qel_archive.b".
                tables += (tables.empty() ? "qel_archive." : ", qel_archive.") + names->getString(0);
            }
        }
        ASSERT_FALSE(tables.empty());
        ASSERT_TRUE(run(*holder->connection(), "BEGIN"));
        // PostgreSQL keeps table locks until the transaction ends, so the ROLLBACK further down is
        // what frees them. ACCESS EXCLUSIVE also conflicts with plain SELECTs, which a weaker mode
        // would let through.
        ASSERT_TRUE(run(*holder->connection(), "LOCK TABLE " + tables + " IN ACCESS EXCLUSIVE MODE"));
    } else {
        file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fileClient);
        file->setDatabaseName(QString::fromStdString(appkit::cacheFile("archive.db")));
        ASSERT_TRUE(file->open());
        // EXCLUSIVE takes the file's lock at once, where a plain BEGIN would wait for the first
        // statement that needs it.
        ASSERT_TRUE(QSqlQuery(*file).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    auto store = database->newSession("store");
    ASSERT_TRUE(store);
    // Written by the test's thread and read by the writer's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        if (postgres) {
            return;
        }
        // Made on the writer's own thread, ahead of its inserts: they are expected to fail while
        // the file is held, and the test demands exactly one ERROR in the log.
        const qel::db::QuietFailures quiet;
        while (!stop.load()) {
            // The result is ignored on purpose. What matters is that a write keeps competing for
            // the file until the answer is there.
            run(*store->connection(), "INSERT INTO sources (source_unique) VALUES ('busy')");
        }
    });
    testsupport::LogCapture log;
    // The measured time covers both starting the query and waiting for its answer.
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = query().start(*provider)();
    const auto took = std::chrono::steady_clock::now() - start;
    // The order matters from here on: the flag first, then the release of the database, so that an
    // insert still waiting can finish, then the join. The assertions come after the join, because
    // an ASSERT that returned while the thread was still joinable would end the whole process.
    stop.store(true);
    if (postgres) {
        run(*holder->connection(), "ROLLBACK");
    } else {
        QSqlQuery(*file).exec(QStringLiteral("ROLLBACK"));
        // Qt wants no QSqlDatabase object of a connection left when the connection is removed, so
        // the optional is emptied before removeDatabase.
        file->close();
        file.reset();
        QSqlDatabase::removeDatabase(fileClient);
    }
    writer.join();

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 503);
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(errors.front().rfind("DataProvider: queries fail: ", 0), 0u) << errors.front();
    // The reason is the database's own wording, which differs by dialect.
    EXPECT_NE(errors.front().find(postgres ? "lock timeout" : "database is locked"), std::string::npos)
        << errors.front();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    // Once the database is free again the same query answers, and the outage's end is told.
    const Outcome after = query().start(*provider)();
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.summary, query().seeded);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "DataProvider: queries succeed again after "), 1) << log.dump();
}

// The name joins dialect and case with an underscore, as gtest allows only letters, digits and
// underscores there and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(Dialects, DataProviderQuery,
                         ::testing::Combine(testsupport::bothDialects(), ::testing::ValuesIn(queryCases)),
                         [](const auto& info) {
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

class DataProviderTest : public ::testing::TestWithParam<Dialect>, public SeededArchive
{
protected:
    void SetUp() override
    {
        setUpArchive(GetParam());
    }
    void TearDown() override
    {
        tearDownArchive();
    }
};

TEST_P(DataProviderTest, EveryQueryAtOnceAnswers)
{
    std::vector<Waiter> waiters;
    // All queries are started before the first answer is waited for, so they overlap on the two
    // sessions. The waiters keep the order of the table, which lets the loop below match them by
    // index.
    for (const auto& query : queryCases) {
        waiters.push_back(query.start(*provider));
    }

    for (std::size_t i = 0; i < waiters.size(); ++i) {
        const Outcome outcome = waiters[i]();
        EXPECT_FALSE(outcome.error) << queryCases[i].name;
        EXPECT_EQ(outcome.summary, queryCases[i].seeded) << queryCases[i].name;
    }
}

TEST_P(DataProviderTest, TelemetryFilterWithoutTagsIsInternalServerError)
{
    testsupport::LogCapture log;

    // The filter has a "from" but no "tags". That is a failure of the query itself and not of the
    // database, so the code is 500 and not 503. The client gets a general text, while the log
    // names the missing key.
    const auto result = provider->findTelemetries(QJsonObject{{"from", "1709632800"}}).result();

    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text, "Internal server error");
    EXPECT_EQ(result.error->code, 500);
    EXPECT_TRUE(result.value.isEmpty());
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors.front().rfind("DataProvider: query failed: ", 0), 0u) << errors.front();
    EXPECT_NE(errors.front().find("tags"), std::string::npos) << errors.front();
}

TEST_P(DataProviderTest, FailedStatementIsDatabaseUnavailable)
{
    ASSERT_TRUE(database->hideTable("radar_telemetry"));

    // The tags are present though empty, so the filter can be read and the query gets as far as
    // the hidden table.
    const auto result = provider->findTelemetries(QJsonObject{{"tags", QJsonArray{}}}).result();

    // Restored before the result is checked, so that a failed assertion can't leave the table
    // hidden.
    ASSERT_TRUE(database->restoreTable("radar_telemetry"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text, "Database unavailable");
    EXPECT_EQ(result.error->code, 503);
    EXPECT_TRUE(result.value.isEmpty());
}

// A search whose answer would pass the bound is the client's error, with what to ask instead; a smaller page of the
// same search is answered.
TEST_P(DataProviderTest, TrackSearchAboveTheAnswerBoundIsABadRequestThatSaysWhatToAsk)
{
    using qel::archive::tracks::TrackProvider;
    // The bound is the size of an answer of 2 tracks with 4 points. The archive holds 3 tracks of
    // 2 points each, 6 points in all, so a count of 200 goes over it while a count of 2 just fits.
    DataProvider bounded(providers->tableProvider(), tracks->tableProvider(),
                               TrackProvider::answerBytes({2, 4}));
    testsupport::LogCapture log;
    qel::archive::core::TrackFilter filter;
    filter.count = 200;

    const auto refused = bounded.findTracks(filter).result();

    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 400);
    EXPECT_TRUE(refused.error->text.startsWith("The answer would hold 3 tracks of 6 points")) << refused.error->text.toStdString();
    EXPECT_TRUE(refused.error->text.endsWith("ask for fewer tracks (a smaller \"count\")"));
    EXPECT_TRUE(refused.value.tracks.isEmpty());
    // A refused request is the client's mistake, so it leaves no ERROR in the service's log.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();

    filter.count = 2;
    const auto answered = bounded.findTracks(filter).result();
    EXPECT_FALSE(answered.error);
    EXPECT_EQ(answered.value.tracks.size(), 2);
    // The smaller page still reports all three matches, so the client can tell that there are
    // more.
    EXPECT_EQ(answered.value.allTracksCount, 3);
}

TEST_P(DataProviderTest, SegmentsOfUnknownDeviceAreEmptyAndAddItsSource)
{
    const long long sourcesBefore = database->rowCount("sources");

    const auto result = provider->findSegments({T0.addSecs(-3600), T0.addSecs(3600), "radar-unknown"}).result();

    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.value.segments.empty());
    // This read query also writes: looking up a device that isn't known yet adds a row to sources.
    // The count by name below shows that the new row is this device's, and that there is just one.
    EXPECT_EQ(database->rowCount("sources"), sourcesBefore + 1);
    EXPECT_EQ(database->queryNumber("SELECT COUNT(*) FROM " + database->table("sources")
                                    + " WHERE source_unique = 'radar-unknown'"),
              1);
}

// A value no enumerator has, as a filter read before numbers were checked held: the query finds nothing, and its
// ERROR names no source file.
TEST_P(DataProviderTest, AFilterValueOfNoEnumeratorFailsWithoutASourcePathInTheLog)
{
    testsupport::LogCapture log;
    qel::archive::core::TrackFilter filter;
    filter.offset = 0;
    filter.count = 10;
    // The cast puts a number into the enum that no enumerator has; the compiler accepts it, so the
    // query has to deal with it at run time.
    filter.objectClasses = {static_cast<qelcore::ObjectClass::Value>(1)};

    const auto result = provider->findTracks(filter).result();

    EXPECT_TRUE(result.value.tracks.empty());
    EXPECT_FALSE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
}

// A time stored at the end of the year 9999 UTC falls in the year 10000 in a zone east of UTC: that day has no ISO
// text and is left out of the answers; every day answered is one a client can read.
TEST_P(DataProviderTest, ADayOfTheYear10000IsLeftOutOfTheAnswersAndNoDateIsEmpty)
{
    // The last millisecond that is still in the year 9999 in UTC. Berlin is an hour ahead in
    // winter, so there it is already 00:59:59.999 on 1 January 10000.
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    qelcore::Track track = seededTrack("t-last", 0);
    for (int i = 0; i < track.points.size(); ++i) {
        // With two points the offsets are -1 and 0 ms, so the track ends exactly on the last
        // millisecond and stays within the year 9999 in UTC.
        track.points[i].timestamp = last.addMSecs(i - 1);
    }
    // The event moves along with the points; otherwise it would stay in 2024, long before the
    // track begins.
    track.classEvents.first().timestamp = track.points.first().timestamp;
    qel::archive::dao::TrackArchiveImpl archive(database->provider());
    ASSERT_EQ(archive.insert(QList<qelcore::Track>{track}), std::vector<bool>{true});
    auto* segments = database->provider()->segmentsTable().get();
    const int sourceId = database->sourceId("radar-1");
    // Starting 30 minutes before the end, the segment lies wholly in the year 10000 in Berlin and
    // has no earlier day there to be listed under.
    segments->openSegment(Type::VIDEO, sourceId, last.addSecs(-1800));
    segments->closeSegment(Type::VIDEO, sourceId, last);

    const QByteArray berlin("Europe/Berlin");
    const auto trackDates = provider->findTrackDates({"radar-1", QTimeZone(berlin)}).result();
    const auto segmentDates = provider->findDates("radar-1", berlin).result();
    ASSERT_FALSE(trackDates.error);
    ASSERT_FALSE(segmentDates.error);
    // The answers are checked as JSON, the form a client reads. Track dates are plain strings
    // there, while segment dates are objects with a "date" member, so the loop below takes that
    // member out and both lists can go through the same checks.
    const QJsonArray trackDays =
        ToJsonConverter<qel::archive::core::TrackDatesInfo>::convert(trackDates.value).toObject().value("dates").toArray();
    QJsonArray segmentDays;
    for (const auto& day :
         ToJsonConverter<qel::archive::core::DatesInfo>::convert(segmentDates.value).toObject().value("dates").toArray()) {
        segmentDays.append(day.toObject().value("date"));
    }
    for (const QJsonArray& days : {trackDays, segmentDays}) {
        QStringList texts;
        for (const auto& day : days) {
            texts << day.toString();
            // Parsed the way a client would read it: an empty text or one with a five-digit year
            // gives no valid date.
            EXPECT_TRUE(QDate::fromString(day.toString(), Qt::ISODate).isValid())
                << QJsonDocument(days).toJson(QJsonDocument::Compact).toStdString();
        }
        // The seeded day is there; the day of the year 10000 is not, as text or as an empty one.
        EXPECT_TRUE(texts.contains("2024-03-05")) << texts.join(", ").toStdString();
        EXPECT_FALSE(texts.contains("")) << texts.join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, DataProviderTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace data_provider_test
