/*
 * Runs a segment storage against a real database in both dialects and checks the rows, files and
 * log records it leaves. A shared fixture opens the connection, builds the tables and provides a
 * temporary working folder, and its helpers build segments and read rows back as text. The storage
 * writes on its own thread, so the tests post segments and then poll the table or the captured
 * log. Failures are provoked by holding the connection lock, or by locking the table or file from
 * a second connection. Whether that lock is released before or after the storage is destroyed
 * decides if waiting rows are written or given up.
 */
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/video/DatabaseSegmentsStorage.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace database_segments_storage_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::hls::Segment;
using qel::archive::video::DatabaseSegmentsStorage;
using qel::archive::video::tests::LockHolder;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::WorkingFolder;
using testsupport::Dialect;
using testsupport::LogCapture;
using namespace std::chrono_literals;

const QDateTime T0(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
// Milliseconds, as qWaitFor takes them. This is an upper bound: a wait ends as soon as its
// condition holds.
constexpr auto waitLimit = 10000;

// Makes a six-second segment starting the given number of seconds after T0, so steps of 6 give
// adjoining segments. For example, 12 gives the name "2024-05-01/10:00:12.ts", whose date part is
// a subfolder.
Segment segment(int second)
{
    const QDateTime start = T0.addSecs(second);
    return Segment{start, 6000,
                   start.toString("yyyy-MM-dd").toStdString() + "/" + start.toString("HH:mm:ss").toStdString() + ".ts"};
}

class StorageFixture
{
protected:
    void setUpDialect(Dialect dialect)
    {
        QEL_REQUIRE_DIALECT(dialect);
        database.emplace(dialect);
        db = database->open("DB for segments", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (dialect == Dialect::Postgres) {
            // A schema left by an earlier run would bring its rows along, so it is dropped before
            // init builds a new one.
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        // The provider works through the raw connection pointer, so db has to outlive it.
        provider = std::make_unique<VideoTablesProvider>(dialect, db.get());
        ASSERT_TRUE(provider->initDataTables());
        folder.emplace();
    }

    // Releases in the reverse order of the setup, so the provider goes before its connection. The
    // lock wait is a static setting that would otherwise carry over into the next test. Resetting
    // members that were never filled does nothing, so this also works after a setup that stopped
    // early.
    void tearDownDialect()
    {
        qel::db::LockDatabase::setWaitTimeoutForTesting(qel::db::LockDatabase::defaultWaitTimeout);
        folder.reset();
        provider.reset();
        db.reset();
        database.reset();
    }

    // The storage keeps working with the fixture's provider, so a test must let go of it before
    // tearDownDialect runs; a local variable in the test body does that. The limits are the number
    // of rows that may wait after a failure and the pause before a retry.
    std::unique_ptr<DatabaseSegmentsStorage> makeStorage(DatabaseSegmentsStorage::Limits limits = {})
    {
        return std::make_unique<DatabaseSegmentsStorage>("dev1", "s0", provider.get(), 6, limits);
    }

    // The stored rows' file names in the order they were inserted, each with its source's id text.
    std::vector<std::string> rows()
    {
        auto stored = provider->hlsSegmentsTable()->selectSegmentsToRemoveLast(1000);
        // Row ids grow with insertion, so sorting by them recovers the writing order whatever
        // order the query returns.
        std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.rowId < b.rowId; });
        std::vector<std::string> names;
        for (const auto& row : stored) {
            names.push_back(row.deviceId.toStdString() + ":" + row.streamId.toStdString() + ":" + row.segment.name);
        }
        return names;
    }

    static std::string row(int second)
    {
        // The expected text in the format of rows(): row(6) is "dev1:s0:2024-05-01/10:00:06.ts".
        return "dev1:s0:" + segment(second).name;
    }

    // Waits until that many row writes could not take the connection lock.
    static bool waitForFailedWrites(const LogCapture& log, int count)
    {
        // Compares with >= because retries may add further timeouts between two polls. Returns
        // false if the count is not reached within the limit.
        return QTest::qWaitFor(
            [&] { return log.count(SeverityLevel::TRACE, "connection timeout") >= count; }, waitLimit);
    }

    bool waitForRows(std::size_t count)
    {
        // Also stops on too many rows, so a surplus shows up in the caller's exact comparison and
        // not as a timeout.
        return QTest::qWaitFor([&] { return rows().size() >= count; }, waitLimit);
    }

    // A file for the segment in the stream folder, as the recorder would have written it.
    static std::filesystem::path writeFile(const DatabaseSegmentsStorage& storage, const Segment& s)
    {
        const auto path = storage.basePath() / s.name;
        // The segment name holds a date folder, which an ofstream would not create by itself.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // the path is returned.
        std::ofstream(path) << "ts";
        return path;
    }

    // Declared in order of dependency: members are destroyed from the last to the first, so the
    // provider goes before db even without tearDownDialect.
    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
    std::optional<WorkingFolder> folder;
};

// The setup sits in a separate base because SegmentDurationTest needs it too, with a different
// parameter type.
class DatabaseSegmentsStorageTest : public ::testing::TestWithParam<Dialect>, public StorageFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
    }
    void TearDown() override
    {
        tearDownDialect();
    }
};

TEST_P(DatabaseSegmentsStorageTest, WritesRowsInPostedOrderOnItsOwnThread)
{
    // Declared before the storage and so destroyed after it, which keeps the capture in place
    // while the writing thread may still log.
    LogCapture log;
    // Atomic because the listener stores it on the thread that logs while the test thread reads
    // it.
    std::atomic<QThread*> writer{nullptr};
    log.setListener([&](const testsupport::LogRecord& record) {
        if (record.message.rfind("Start segment ", 0) == 0) {
            writer = QThread::currentThread();
        }
    });
    auto storage = makeStorage();
    EXPECT_EQ(storage->basePath(), std::filesystem::path("../cache/hls/dev1/s0"));
    // The same folder as the relative path above, seen from the root: the working directory lies
    // one level below it.
    EXPECT_TRUE(std::filesystem::is_directory(folder->root() / "cache/hls/dev1/s0"));
    EXPECT_EQ(storage->segmentDuration(), 6);

    // Posted out of time order: rows follow the posting, not the start times.
    storage->addSegment(segment(12));
    storage->addSegment(segment(0));
    storage->addSegment(segment(6));
    ASSERT_TRUE(waitForRows(3));
    // The listener refers to the local writer, which is destroyed before the log, so it is taken
    // out here.
    log.setListener({});

    EXPECT_EQ(rows(), (std::vector<std::string>{row(12), row(0), row(6)}));
    EXPECT_NE(writer.load(), nullptr);
    EXPECT_NE(writer.load(), QThread::currentThread());
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                             "Start segment 2024-05-01T10:00:00Z duration(ms) 6000 path 2024-05-01/10:00:00.ts"))
        << log.dump();
    const auto stored = provider->hlsSegmentsTable()->selectSegments(T0, T0.addSecs(60), 1, "s0");
    ASSERT_FALSE(stored.empty());
    // The segment at T0 was posted second, so finding it first shows that this query goes by start
    // time and not by insertion.
    EXPECT_EQ(stored.front().start, T0);
    EXPECT_EQ(stored.front().duration, 6000);
}

TEST_P(DatabaseSegmentsStorageTest, RowsPostedWhileLockedAreWrittenInOrderOnceFree)
{
    LogCapture log;
    // Makes a write blocked by the held lock fail after 100 ms, so three failures take well under
    // the wait limit.
    qel::db::LockDatabase::setWaitTimeoutForTesting(100ms);
    auto storage = makeStorage({1000, 50ms});
    {
        LockHolder lock(*db);
        for (int second : {0, 6, 12}) {
            storage->addSegment(segment(second));
        }
        // Every segment has arrived and failed, so only the retry can write them.
        ASSERT_TRUE(waitForFailedWrites(log, 3)) << log.dump();
    }
    // One record of the failing writes, with the reason: the connection was held by other work.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DatabaseSegmentsStorage: writes of the segment rows of dev1[s0] fail, "),
              1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "connection 'DB for segments' still busy with other work after "), 1)
        << log.dump();

    // The retry writes them while the storage lives, with no further segment.
    ASSERT_TRUE(waitForRows(3));
    EXPECT_EQ(rows(), (std::vector<std::string>{row(0), row(6), row(12)}));
}

// Runs one statement on the connection, under its lock.
void run(qel::db::Database& database, const std::string& sql)
{
    // Held until the function returns, so the statement cannot mix with work the storage does on
    // the same connection from its thread.
    const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    ASSERT_TRUE(database.createStatement()->execute(sql)) << sql;
}

// While another client holds the table (PostgreSQL) or the file (SQLite), every segment and every retry fails. The
// outage costs one ERROR with the database's reason when the writes start to fail, then at most one each report
// interval with the count, and one INFO when the rows are written again; the database layer's records of each try
// and the driver's warnings are DEBUG.
TEST_P(DatabaseSegmentsStorageTest, AnOutageIsOneErrorWithItsReasonThenOneAnIntervalAndItsEnd)
{
    const bool postgres = GetParam() == Dialect::Postgres;
    // Each try waits for the other client a fraction of a second.
    run(*db, postgres ? "SET lock_timeout = '100ms'" : "PRAGMA busy_timeout = 100");
    // Needs a connection of its own, since a session does not conflict with locks it holds itself.
    auto holder = database->open("holder", zef::net::StableLinkPolicySettings{});
    ASSERT_TRUE(holder);
    // In SQLite, BEGIN EXCLUSIVE locks the file at once. In PostgreSQL, BEGIN locks no table, so
    // the explicit LOCK TABLE has to follow inside the transaction.
    run(*holder, postgres ? "BEGIN" : "BEGIN EXCLUSIVE");
    if (postgres) {
        run(*holder, "LOCK TABLE qel_archive.hls_segments IN ACCESS EXCLUSIVE MODE");
    }
    constexpr auto interval = 500ms;
    // A short interval lets two repeated reports appear in about a second. The setting is static
    // and tearDownDialect does not restore it, so the test sets it back once the outage is over.
    qel::archive::store::WriteFailureLog::setReportIntervalForTesting(interval);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto storage = makeStorage({1000, 20ms});
    for (int i = 0; i < 8; ++i) {
        storage->addSegment(segment(6 * i));
    }
    // Past two intervals of failing tries.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::ERROR, "segment rows of dev1[s0] still fail, ") >= 2; }, waitLimit))
        << log.dump();
    // Ending the transaction frees the lock, and the next retry can write the eight waiting rows.
    run(*holder, "ROLLBACK");
    holder.reset();
    ASSERT_TRUE(waitForRows(8));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::INFO, "segment rows of dev1[s0] succeed again after ") == 1; },
        waitLimit))
        << log.dump();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    qel::archive::store::WriteFailureLog::setReportIntervalForTesting(0ms);
    // Destroyed before the records are gone through, so the storage adds nothing more to them.
    storage.reset();

    EXPECT_EQ(rows().size(), 8u);
    const std::string reason = postgres ? "lock timeout" : "database is locked";
    int started = 0;
    int reports = 0;
    int others = 0;
    for (const auto& record : log.records()) {
        if (!record.severity || *record.severity < SeverityLevel::WARNING) {
            continue;
        }
        // The prefix ends in "fail, " straight after the source, so the repeated "still fail, "
        // reports do not match it and are counted separately below.
        if (record.message.rfind("DatabaseSegmentsStorage: writes of the segment rows of dev1[s0] fail, ", 0) == 0) {
            ++started;
            EXPECT_NE(record.message.find(reason), std::string::npos) << record.message;
        } else if (record.message.rfind("DatabaseSegmentsStorage: writes of the segment rows of dev1[s0] still fail, ",
                                        0)
                   == 0) {
            ++reports;
            EXPECT_NE(record.message.find(reason), std::string::npos) << record.message;
        } else {
            // Counts whatever else is logged at WARNING or above. It must stay at zero, which is
            // how the test sees that the lower layers keep quieter.
            ++others;
        }
    }
    EXPECT_EQ(started, 1) << log.dump();
    EXPECT_GE(reports, 2);
    // The division gives whole intervals: 1.3 s over 500 ms is 2, so at most 3 reports are
    // accepted. The measured time starts before the storage exists and ends after its recovery, so
    // it covers more than the outage itself.
    EXPECT_LE(reports, static_cast<int>(elapsed / interval) + 1) << log.dump();
    EXPECT_EQ(others, 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "segment rows of dev1[s0] succeed again after "), 1);
}

TEST_P(DatabaseSegmentsStorageTest, SourceIdUnknownAtConstructionIsAskedAgain)
{
    qel::db::LockDatabase::setWaitTimeoutForTesting(100ms);
    std::unique_ptr<DatabaseSegmentsStorage> storage;
    {
        LockHolder lock(*db);
        // Construction has to succeed although the lock keeps it from the database. The source's
        // id can then only be found once the lock is free, when the first segment is written.
        storage = makeStorage();
    }
    storage->addSegment(segment(0));
    ASSERT_TRUE(waitForRows(1));
    EXPECT_EQ(rows(), std::vector<std::string>{row(0)});
}

TEST_P(DatabaseSegmentsStorageTest, DestructionWritesEveryQueuedAndPendingRow)
{
    LogCapture log;
    qel::db::LockDatabase::setWaitTimeoutForTesting(100ms);
    auto storage = makeStorage();
    std::vector<std::filesystem::path> files;
    {
        LockHolder lock(*db);
        for (int second : {0, 6, 12}) {
            files.push_back(writeFile(*storage, segment(second)));
            storage->addSegment(segment(second));
        }
        // All three arrived and failed: nothing but destruction writes them before the retry, 10 s away.
        ASSERT_TRUE(waitForFailedWrites(log, 3)) << log.dump();
    }
    // The lock was released at the end of the block above, so the last attempt made during
    // destruction can succeed and the files stay.
    storage.reset();

    EXPECT_EQ(rows(), (std::vector<std::string>{row(0), row(6), row(12)}));
    for (const auto& file : files) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

TEST_P(DatabaseSegmentsStorageTest, RowsStillFailingAtDestructionAreGivenUpWithTheirFiles)
{
    LogCapture log;
    qel::db::LockDatabase::setWaitTimeoutForTesting(100ms);
    auto storage = makeStorage();
    std::vector<std::filesystem::path> files;
    {
        LockHolder lock(*db);
        for (int second : {0, 6, 12}) {
            files.push_back(writeFile(*storage, segment(second)));
            storage->addSegment(segment(second));
        }
        // Destroyed while the lock is still held, the reverse of the previous test. The final
        // attempt fails, and each file is removed and named in one ERROR.
        storage.reset();
    }

    EXPECT_TRUE(rows().empty());
    for (const auto& file : files) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(log.count(SeverityLevel::ERROR, file.string()), 1) << log.dump();
    }
}

TEST_P(DatabaseSegmentsStorageTest, TheOldestBeyondThePendingLimitAreGivenUpWithTheirFiles)
{
    LogCapture log;
    qel::db::LockDatabase::setWaitTimeoutForTesting(100ms);
    // Two rows may wait, and the retry is too far off to interfere. With four failed segments,
    // those at 0 and 6 are pushed out and those at 12 and 18 remain.
    auto storage = makeStorage({2, 10s});
    std::vector<std::filesystem::path> files;
    {
        LockHolder lock(*db);
        for (int second : {0, 6, 12, 18}) {
            files.push_back(writeFile(*storage, segment(second)));
            storage->addSegment(segment(second));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(SeverityLevel::ERROR, "given up") == 2; }, waitLimit))
            << log.dump();
    }
    // With the lock free again, destruction writes the two rows still waiting.
    storage.reset();

    EXPECT_EQ(rows(), (std::vector<std::string>{row(12), row(18)}));
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_TRUE(std::filesystem::exists(files[2]));
    EXPECT_TRUE(std::filesystem::exists(files[3]));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, files[0].string()), 1);
}

// An existing folder is no error for the second storage. Asking basePath for another source also
// creates that source's folder, as the last check shows.
TEST_P(DatabaseSegmentsStorageTest, SecondStorageOfTheSameStreamUsesTheSameFolder)
{
    auto first = makeStorage();
    auto second = makeStorage();
    EXPECT_EQ(first->basePath(), second->basePath());
    EXPECT_TRUE(std::filesystem::is_directory(second->basePath()));
    EXPECT_EQ(first->basePath("dev2", "s1"), std::filesystem::path("../cache/hls/dev2/s1"));
    EXPECT_TRUE(std::filesystem::is_directory("../cache/hls/dev2/s1"));
}

TEST_P(DatabaseSegmentsStorageTest, InvalidIdsAreRefusedBeforeAnyFolderIsMade)
{
    // As path components, ".." would climb out of the cache folder and "a/b" would make two
    // levels. That even ../cache is missing afterwards shows the ids are checked before the disk
    // is touched.
    EXPECT_THROW(DatabaseSegmentsStorage("..", "s0", provider.get(), 6), exception::InvalidValue);
    EXPECT_THROW(DatabaseSegmentsStorage("dev1", "a/b", provider.get(), 6), exception::InvalidValue);
    EXPECT_FALSE(std::filesystem::exists("../cache"));
}

TEST_P(DatabaseSegmentsStorageTest, FolderThatCannotBeMadeFailsTheConstruction)
{
    std::filesystem::create_directories("../cache/hls");
    // A regular file where the device folder belongs makes creating dev1/s0 below it impossible.
    std::ofstream("../cache/hls/dev1") << "in the way";
    EXPECT_THROW(makeStorage(), std::filesystem::filesystem_error);
}

INSTANTIATE_TEST_SUITE_P(Dialects, DatabaseSegmentsStorageTest, testsupport::bothDialects(),
                         testsupport::dialectName);

// One duration given to the constructor, the duration the storage should then report, and whether
// the replacement is logged as an ERROR.
struct DurationCase
{
    const char* name;
    long long given;
    long long used;
    bool error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DurationCase. Without it, a failure would print the raw bytes.
void PrintTo(const DurationCase& c, std::ostream* os)
{
    *os << c.name;
}

class SegmentDurationTest : public ::testing::TestWithParam<std::tuple<Dialect, DurationCase>>,
                            public StorageFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownDialect();
    }
};

TEST_P(SegmentDurationTest, NonPositiveDurationIsReplacedByTenSeconds)
{
    const auto& c = std::get<1>(GetParam());
    // Has to exist before the storage, because the replacement is logged during construction.
    LogCapture log;
    DatabaseSegmentsStorage storage("dev1", "s0", provider.get(), c.given);

    EXPECT_EQ(storage.segmentDuration(), c.used);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "HLS segment duration " + std::to_string(c.given) + " s"),
              c.error ? 1 : 0)
        << log.dump();
}

// Pairs each dialect with each duration. Zero and one sit on either side of the boundary: 0
// becomes 10 with an ERROR, while 1 is kept silently.
INSTANTIATE_TEST_SUITE_P(Durations, SegmentDurationTest,
                         ::testing::Combine(testsupport::bothDialects(),
                                            ::testing::Values(DurationCase{"Zero", 0, 10, true},
                                                              DurationCase{"Negative", -5, 10, true},
                                                              DurationCase{"One", 1, 1, false},
                                                              DurationCase{"Six", 6, 6, false})),
                         [](const auto& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores, so the dialect and the case name are joined by an
                             // underscore.
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace database_segments_storage_test
