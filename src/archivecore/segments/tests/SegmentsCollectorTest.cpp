/*
 * Runs the collector against a test database and checks the rows and log records it leaves, once
 * per SQL dialect. The collector lives on the test's own thread: a report writes at once, while
 * the queued first write and the retries need the event loop, which has to turn during the waits.
 * Tests therefore read rows directly after reports and wait only for a retry or the queued write.
 * Rows that stand for stored data or a crashed run are put in without the collector.
 */
#include "ArchiveTestDatabase.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/segments/SegmentsCollector.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace segments_collector_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using qel::archive::core::segments::Segment;
using qel::archive::core::segments::Type;
using qel::archive::segments::SegmentsCollector;
using testsupport::Dialect;
using testsupport::LogCapture;

// UTC, because the text checks expect times that end in Z.
const QDateTime intervalTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// Each test gets a database with two sources and a collector that has had no report yet. Its
// closing of left-open intervals is still waiting when the body starts; the first report stores it
// ahead of its own write.
class SegmentsCollectorTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        source = database->sourceId("radar-1");
        otherSource = database->sourceId("radar-2");
        collector = std::make_unique<SegmentsCollector>(database->provider(), nullptr);
    }

    long long openRows(Type type, int sourceId)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments") + " WHERE device_id = "
                                     + std::to_string(sourceId) + " AND type_id = "
                                     + std::to_string(static_cast<int>(type)) + " AND segment_end IS NULL");
    }

    // The window reaches a day to either side of intervalTime0, wide enough for each interval made
    // here. The tests index the result, so they rely on its order by begin.
    std::vector<Segment> rows(int sourceId)
    {
        return database->provider()->segmentsTable()->selectSegments(intervalTime0.addDays(-1),
                                                                     intervalTime0.addDays(1), sourceId);
    }

    // A text that the dialect reads as the time, as the service stores it.
    std::string timeLiteral(const QDateTime& time) const
    {
        // For 25 s after intervalTime0 SQLite gets 2025-06-01T12:00:25.000Z and the other dialect
        // 2025-06-01 12:00:25.000, which has no zone mark and so must already be UTC.
        if (GetParam() == Dialect::Sqlite) {
            return "'" + time.toUTC().toString(Qt::ISODateWithMs).toStdString() + "'";
        }
        return "'" + time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() + "'";
    }
    bool storeMessage(int sourceId, const QDateTime& time)
    {
        return database->execute("INSERT INTO " + database->table("broadcast_message")
                                 + " ( source_id, date_msg, message ) VALUES ( " + std::to_string(sourceId) + ", "
                                 + timeLiteral(time) + ", '{}' )");
    }
    // This is the stored data of a VIDEO interval, as a message is that of a BROADCAST one. The
    // duration is in milliseconds: from 1 s to 3.040 s gives 2040.
    bool storeHlsSegment(int sourceId, const QDateTime& begin, const QDateTime& end)
    {
        return database->execute("INSERT INTO " + database->table("hls_segments")
                                 + " ( device_id, stream, segment_begin, segment_end, segment_duration, segment_path )"
                                   " VALUES ( "
                                 + std::to_string(sourceId) + ", 's0', " + timeLiteral(begin) + ", " + timeLiteral(end)
                                 + ", " + std::to_string(begin.msecsTo(end)) + ", 'x.ts' )");
    }

    // Declared before the collector and so destroyed after it: the collector's destructor may
    // still write to this database.
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<SegmentsCollector> collector;
    int source = 0;
    int otherSource = 0;
};

// Two full rounds of one source and kind must give two rows, not one that is stretched or
// reopened. No wait is needed, since each report tries its write before it returns.
TEST_P(SegmentsCollectorTest, StartFinishStartFinishLeavesTwoClosedRows)
{
    LogCapture log;
    collector->segmentStart(intervalTime0, Type::BROADCAST, source);
    collector->segmentFinish(intervalTime0.addSecs(10), Type::BROADCAST, source);
    collector->segmentStart(intervalTime0.addSecs(20), Type::BROADCAST, source);
    collector->segmentFinish(intervalTime0.addSecs(30), Type::BROADCAST, source);

    const auto stored = rows(source);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].begin, intervalTime0);
    EXPECT_EQ(stored[0].end, intervalTime0.addSecs(10));
    EXPECT_EQ(stored[1].begin, intervalTime0.addSecs(20));
    EXPECT_EQ(stored[1].end, intervalTime0.addSecs(30));
    EXPECT_EQ(openRows(Type::BROADCAST, source), 0);
    const std::string id = std::to_string(source);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Start BROADCAST segment 2025-06-01T12:00:00Z for source " + id))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Finish BROADCAST segment 2025-06-01T12:00:30Z for source " + id));
}

// Both kinds take the same path with different data: the feed's interval has a message at 25 s and
// ends there, the video's has none and shrinks to its own begin. An end at 60 s would claim data
// that was not stored.
TEST_P(SegmentsCollectorTest, AStartWhileOpenClosesTheOpenOneAtItsLastStoredDataNotAtTheNewStart)
{
    LogCapture log;
    collector->segmentStart(intervalTime0, Type::BROADCAST, source);
    ASSERT_TRUE(storeMessage(source, intervalTime0.addSecs(25)));
    collector->segmentStart(intervalTime0.addSecs(60), Type::BROADCAST, source);
    collector->segmentStart(intervalTime0, Type::VIDEO, source);
    collector->segmentStart(intervalTime0.addSecs(60), Type::VIDEO, source);

    EXPECT_EQ(openRows(Type::BROADCAST, source), 1);
    EXPECT_EQ(openRows(Type::VIDEO, source), 1);
    const auto stored = rows(source);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].begin, intervalTime0);
    EXPECT_EQ(stored[1].begin, intervalTime0);
    // The first two rows begin at the same time, so the expected end is picked by kind and not by
    // position.
    for (int i : {0, 1}) {
        // The feed had data up to its message; the video none at all.
        EXPECT_EQ(stored[i].end, stored[i].type == Type::BROADCAST ? intervalTime0.addSecs(25) : intervalTime0);
    }
    EXPECT_EQ(stored[2].begin, intervalTime0.addSecs(60));
    EXPECT_EQ(stored[3].begin, intervalTime0.addSecs(60));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, " interval of source " + std::to_string(source) + " had no end"), 2)
        << log.dump();
}

// The first extra finish follows a proper one and must not move the end from 10 s to 50 s; the
// second is for a source without any start and must not create a row.
TEST_P(SegmentsCollectorTest, FinishWithoutAnOpenIntervalChangesNoRow)
{
    collector->segmentStart(intervalTime0, Type::BROADCAST, source);
    collector->segmentFinish(intervalTime0.addSecs(10), Type::BROADCAST, source);

    collector->segmentFinish(intervalTime0.addSecs(50), Type::BROADCAST, source);
    collector->segmentFinish(intervalTime0.addSecs(50), Type::BROADCAST, otherSource);

    const auto stored = rows(source);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].end, intervalTime0.addSecs(10));
    EXPECT_EQ(database->rowCount("segments"), 1);
}

// The open set is keyed by source and kind together. Of the four intervals only the first source's
// video is finished, so the other three must stay open.
TEST_P(SegmentsCollectorTest, IntervalsOfOtherKindsOrSourcesNeverCloseEachOther)
{
    collector->segmentStart(intervalTime0, Type::BROADCAST, source);
    collector->segmentStart(intervalTime0, Type::VIDEO, source);
    collector->segmentStart(intervalTime0, Type::BROADCAST, otherSource);

    collector->segmentFinish(intervalTime0.addSecs(5), Type::VIDEO, source);
    collector->segmentStart(intervalTime0.addSecs(6), Type::VIDEO, otherSource);

    EXPECT_EQ(openRows(Type::BROADCAST, source), 1);
    EXPECT_EQ(openRows(Type::VIDEO, source), 0);
    EXPECT_EQ(openRows(Type::BROADCAST, otherSource), 1);
    EXPECT_EQ(openRows(Type::VIDEO, otherSource), 1);
    EXPECT_EQ(database->rowCount("segments"), 4);
}

// The first report meets the refusal on the waiting closing of left-open intervals, which starts
// the retry timer; the three reports' own writes queue behind it, four in all. The timer can fire
// only when the event loop turns in the wait below, so the database takes writes again before the
// first retry.
TEST_P(SegmentsCollectorTest, WritesThatFailAreKeptAndStoredInOrderOnceTheDatabaseTakesThemAgain)
{
    LogCapture log;
    ASSERT_TRUE(database->refuseWrites("segments"));
    collector->segmentStart(intervalTime0, Type::BROADCAST, source);
    collector->segmentFinish(intervalTime0.addSecs(10), Type::BROADCAST, source);
    collector->segmentStart(intervalTime0.addSecs(20), Type::VIDEO, source);
    ASSERT_TRUE(database->takeWritesAgain("segments"));

    ASSERT_TRUE(testsupport::waitUntil([&]() { return rows(source).size() == 2 && openRows(Type::VIDEO, source) == 1; },
                                       std::chrono::seconds(30)))
        << log.dump();
    const auto stored = rows(source);
    EXPECT_EQ(stored[0].type, Type::BROADCAST);
    EXPECT_EQ(stored[0].begin, intervalTime0);
    EXPECT_EQ(stored[0].end, intervalTime0.addSecs(10));
    EXPECT_EQ(stored[1].type, Type::VIDEO);
    EXPECT_EQ(stored[1].begin, intervalTime0.addSecs(20));
    EXPECT_EQ(openRows(Type::BROADCAST, source), 0);
    EXPECT_EQ(collector->pendingWrites(), 0u);
    // The failing writes are one outage in the log: one ERROR with the database's reason and one INFO at the end; the
    // database layer's records of each try, the driver's warnings and the retries are DEBUG.
    ASSERT_TRUE(testsupport::waitUntil(
        [&]() { return log.count(SeverityLevel::INFO, "SegmentsCollector: recording interval writes succeed again") == 1; },
        std::chrono::seconds(10)))
        << log.dump();
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors.front().rfind("SegmentsCollector: recording interval writes fail, ", 0), 0u) << errors.front();
    // The reason depends on how the writes are refused: a lock in SQLite, a missing object in the
    // other dialect.
    EXPECT_NE(errors.front().find(GetParam() == Dialect::Sqlite ? "database is locked" : "does not exist"),
              std::string::npos)
        << errors.front();
    // No row was open when the closing of left-open intervals was finally stored, so it closes
    // none and gives no warning.
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_GE(log.count(SeverityLevel::DEBUG, "recording interval writes wait; the first is tried again in "), 1)
        << log.dump();
}

TEST_P(SegmentsCollectorTest, IntervalsLeftOpenByAnEarlierRunEndAtTheLastStoredDataOfTheirSourceAndKind)
{
    // Destroying the collector tries its waiting first write now; left alone, it could later end
    // the rows made by hand below.
    collector.reset();
    const auto table = database->provider()->segmentsTable();
    // A run that crashed: a feed interval with messages and a later interval of its own, a video interval with
    // segments, and an interval without any data.
    table->openSegment(Type::BROADCAST, source, intervalTime0.addSecs(40));
    table->closeSegment(Type::BROADCAST, source, intervalTime0.addSecs(60));
    // At 50 s it lies inside the closed interval from 40 s to 60 s, so it must not count for the
    // open one that begins at 0 s.
    ASSERT_TRUE(storeMessage(source, intervalTime0.addSecs(50)));
    table->openSegment(Type::BROADCAST, source, intervalTime0);
    ASSERT_TRUE(storeMessage(source, intervalTime0.addSecs(5)));
    ASSERT_TRUE(storeMessage(source, intervalTime0.addMSecs(9250)));
    table->openSegment(Type::VIDEO, source, intervalTime0.addSecs(1));
    ASSERT_TRUE(storeHlsSegment(source, intervalTime0.addSecs(1), intervalTime0.addMSecs(3040)));
    ASSERT_TRUE(storeHlsSegment(source, intervalTime0.addMSecs(3040), intervalTime0.addMSecs(5520)));
    // This source's only message is older than the interval. Ending at 90 s would put the end
    // before the begin at 100 s, so the begin is the expected end.
    table->openSegment(Type::BROADCAST, otherSource, intervalTime0.addSecs(100));
    ASSERT_TRUE(storeMessage(otherSource, intervalTime0.addSecs(90)));
    ASSERT_EQ(database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments") + " WHERE segment_end IS NULL"),
              3);

    LogCapture log;
    // No report follows, so the closing is left to the call queued by the constructor, which runs
    // once the wait below turns the event loop.
    SegmentsCollector restarted(database->provider(), nullptr);
    ASSERT_TRUE(testsupport::waitUntil(
        [&]() {
            return database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments")
                                         + " WHERE segment_end IS NULL")
                   == 0;
        },
        std::chrono::seconds(10)))
        << log.dump();

    const auto stored = rows(source);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].type, Type::BROADCAST);
    EXPECT_EQ(stored[0].end, intervalTime0.addMSecs(9250)) << "the last message before its next interval";
    EXPECT_EQ(stored[1].type, Type::VIDEO);
    EXPECT_EQ(stored[1].end, intervalTime0.addMSecs(5520)) << "the end of its last segment";
    EXPECT_EQ(stored[2].end, intervalTime0.addSecs(60)) << "a closed interval stays as it was";
    const auto other = rows(otherSource);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].end, intervalTime0.addSecs(100)) << "without data since its begin it ends there";
    // One warning covers all three rows: this count admits no other warning of the collector, and
    // the next checks the number in it.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "SegmentsCollector: "), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "SegmentsCollector: 3 recording intervals left open by an earlier run"),
              1)
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Dialects, SegmentsCollectorTest, testsupport::bothDialects(), testsupport::dialectName);

TEST(SegmentsCollectorTexts, TypesAndTimes)
{
    EXPECT_EQ(SegmentsCollector::toString(Type::BROADCAST), "BROADCAST");
    EXPECT_EQ(SegmentsCollector::toString(Type::VIDEO), "VIDEO");
    EXPECT_EQ(SegmentsCollector::toString(Type::TRACKS), "TRACKS");
    EXPECT_EQ(SegmentsCollector::toString(static_cast<Type>(7)), "Invalid value");
    // The ISO format has whole seconds, so the 250 ms vanish.
    EXPECT_EQ(SegmentsCollector::toString(intervalTime0.addMSecs(250)), "2025-06-01T12:00:00Z");
}

} // namespace segments_collector_test
