#include "ArchiveTestDatabase.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/segments/SegmentsCollector.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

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

const QDateTime intervalTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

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

    std::vector<Segment> rows(int sourceId)
    {
        return database->provider()->segmentsTable()->selectSegments(intervalTime0.addDays(-1),
                                                                     intervalTime0.addDays(1), sourceId);
    }

    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<SegmentsCollector> collector;
    int source = 0;
    int otherSource = 0;
};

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

TEST_P(SegmentsCollectorTest, StartWhileOpenClosesTheOpenOneAtTheCurrentTime)
{
    collector->segmentStart(intervalTime0, Type::VIDEO, source);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    collector->segmentStart(intervalTime0.addSecs(60), Type::VIDEO, source);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    EXPECT_EQ(openRows(Type::VIDEO, source), 1);
    const long long closed = database->queryNumber(
        "SELECT COUNT(*) FROM " + database->table("segments") + " WHERE device_id = " + std::to_string(source)
        + " AND segment_end IS NOT NULL");
    EXPECT_EQ(closed, 1);
    const auto stored = rows(source);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].begin, intervalTime0);
    EXPECT_LE(before, stored[0].end);
    EXPECT_LE(stored[0].end, after);
    EXPECT_EQ(stored[1].begin, intervalTime0.addSecs(60));
}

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

INSTANTIATE_TEST_SUITE_P(Dialects, SegmentsCollectorTest, testsupport::bothDialects(), testsupport::dialectName);

TEST(SegmentsCollectorTexts, TypesAndTimes)
{
    EXPECT_EQ(SegmentsCollector::toString(Type::BROADCAST), "BROADCAST");
    EXPECT_EQ(SegmentsCollector::toString(Type::VIDEO), "VIDEO");
    EXPECT_EQ(SegmentsCollector::toString(Type::TRACKS), "TRACKS");
    EXPECT_EQ(SegmentsCollector::toString(static_cast<Type>(7)), "Invalid value");
    EXPECT_EQ(SegmentsCollector::toString(intervalTime0.addMSecs(250)), "2025-06-01T12:00:00Z");
}

} // namespace segments_collector_test
