/*
 * Runs DatabaseCleanerTask against a real archive database and checks which rows survive. A test
 * stores rows on both sides of the expected cutoff, runs the task once with a clock fixed at
 * fixedNow(), then reads back what is left through the same session. The cutoff is the run time
 * less the store limit in whole days, and a row stamped exactly at it is deleted. Feed intervals
 * are treated apart from rows: an open one is moved forward instead of removed, and video
 * intervals are left alone. The log lines are checked too, as they show the cutoff that was really
 * used.
 */
#include "TasksTestSupport.h"
#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/AllTracksView.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/TracksInserter.h"
#include "archivecore/tasks/DatabaseCleanerTask.h"
#include "archivecore/telemetries/Telemetry.h"

#include <algorithm>

namespace database_cleaner_task_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::segments::Type;
using qel::archive::tasks::DatabaseCleanerTask;
using qel::archive::tasks::tests::fixedNow;
using qel::archive::tasks::tests::TaskDbTest;
using namespace std::chrono_literals;

qelcore::Track trackAt(const char* unique, const QDateTime& time)
{
    qelcore::Track track;
    track.id = {1, unique, "unit-1", "radar-1"};
    qelcore::TrackPoint point;
    point.timestamp = time;
    point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
    track.points << point;
    return track;
}

class DatabaseCleanerTaskTest : public TaskDbTest
{
protected:
    std::vector<QDateTime> messageTimes(int sourceId)
    {
        std::vector<QDateTime> times;
        const QDateTime from(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        // The window runs from 2020 to a year past the fixed run time, so rows the task should
        // have deleted would still show up here.
        for (const auto& m : tables().broadcastMessagesTable()->loadSince(sourceId, from, fixedNow().addYears(1))) {
            times.push_back(m.time.toUTC());
        }
        return times;
    }
    std::vector<QDateTime> telemetryTimes()
    {
        std::vector<QDateTime> times;
        for (const auto& t : tables().telemetryTable()->select({})) {
            times.push_back(t.time.toUTC());
        }
        return times;
    }
};

TEST(DatabaseCleanerTaskShape, WholeDaysTowardZeroAndItsOwnId)
{
    // Store limits are cut to whole days: 23 h gives 0, and 49 h below gives 2 with the odd hour
    // dropped. The period stays in hours.
    const DatabaseCleanerTask short_(23h, 5h);
    EXPECT_EQ(short_.storeLimit().count(), 0);
    EXPECT_EQ(short_.period(), 5h);
    EXPECT_EQ(short_.id(), "DatabaseCleanerTask");
    EXPECT_EQ(DatabaseCleanerTask(49h, 1h).storeLimit().count(), 2);
}

TEST_P(DatabaseCleanerTaskTest, DeletesAtOrBeforeTheCutoffAndMovesOpenFeedIntervals)
{
    // 720 h are 30 days, and 30 days before fixedNow(), 31 March 12:00, is 1 March 12:00.
    const QDateTime cutoff(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);
    const auto sourceId = tables().deviceSourcesTable()->ensureSourceId("radar-1");
    ASSERT_TRUE(sourceId);
    // One millisecond on each side of the cutoff pins down the comparison: the first two must go
    // and only the third may stay.
    const std::vector<QDateTime> edges{cutoff.addMSecs(-1), cutoff, cutoff.addMSecs(1)};
    std::vector<qel::archive::broadcastmessage::BroadcastMessage> messages;
    std::vector<qel::archive::telemetries::Telemetry> telemetries;
    for (const auto& time : edges) {
        messages.push_back({R"({"type":"x"})", time});
        telemetries.push_back({time, "tag", "1"});
    }
    ASSERT_TRUE(tables().broadcastMessagesTable()->insert(messages, *sourceId));
    ASSERT_TRUE(tables().telemetryTable()->insert(telemetries, *sourceId));
    const auto inserter = tables().tracksInserter();
    ASSERT_TRUE(inserter->insert(trackAt("before", cutoff.addSecs(-1))));
    ASSERT_TRUE(inserter->insert(trackAt("at", cutoff)));
    ASSERT_TRUE(inserter->insert(trackAt("after", cutoff.addSecs(1))));
    // Confirms that all three tracks were stored, so that a count of 1 after the run can only come
    // from deletion.
    ASSERT_EQ(tables().allTracksView()->count({}), 3);
    const auto segments = tables().segmentsTable();
    // Ends at the cutoff: goes. Still open since before it: begins at it now. Video: not this task's.
    segments->openSegment(Type::BROADCAST, *sourceId, cutoff.addDays(-2));
    segments->closeSegment(Type::BROADCAST, *sourceId, cutoff);
    segments->openSegment(Type::BROADCAST, *sourceId, cutoff.addDays(-1));
    segments->openSegment(Type::VIDEO, *sourceId, cutoff.addDays(-3));

    // The clock is passed in, so the cutoff does not depend on when the test runs.
    DatabaseCleanerTask task(720h, 24h, []() { return fixedNow(); });
    task.run(*session);

    EXPECT_EQ(messageTimes(*sourceId), std::vector<QDateTime>{cutoff.addMSecs(1)});
    EXPECT_EQ(telemetryTimes(), std::vector<QDateTime>{cutoff.addMSecs(1)});
    EXPECT_EQ(tables().allTracksView()->count({}), 1);
    auto intervals = segments->selectSegments(cutoff.addDays(-10), cutoff.addDays(10), *sourceId);
    // Sorting by type fixes the positions checked below whatever order the query returns; it
    // relies on BROADCAST comparing lower than VIDEO.
    std::sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    ASSERT_EQ(intervals.size(), 2u) << log.dump();
    EXPECT_EQ(intervals[0].type, Type::BROADCAST);
    EXPECT_EQ(intervals[0].begin.toUTC(), cutoff);
    EXPECT_EQ(intervals[1].type, Type::VIDEO);
    EXPECT_EQ(intervals[1].begin.toUTC(), cutoff.addDays(-3));

    const auto info = log.messages(SeverityLevel::INFO);
    ASSERT_FALSE(info.empty());
    // SetUp clears the log after preparing the database, so the first INFO record is the task's
    // own.
    EXPECT_EQ(info.front(), "Clean up database until: 2024-03-01T12:00:00Z");
    EXPECT_EQ(info.back(), "Finish clean up database");
}

TEST_P(DatabaseCleanerTaskTest, LimitUnderADayCleansUpToTheRun)
{
    const auto sourceId = tables().deviceSourcesTable()->ensureSourceId("radar-1");
    ASSERT_TRUE(sourceId);
    ASSERT_TRUE(tables().telemetryTable()->insert({{fixedNow(), "tag", "1"}, {fixedNow().addSecs(1), "tag", "2"}},
                                                  *sourceId));
    // 23 h come to zero whole days, so the cutoff is the run time itself: the row at 12:00:00 goes
    // and the one at 12:00:01 stays.
    DatabaseCleanerTask task(23h, 24h, []() { return fixedNow(); });
    task.run(*session);
    EXPECT_EQ(telemetryTimes(), std::vector<QDateTime>{fixedNow().addSecs(1)});
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up database until: 2024-03-31T12:00:00Z")) << log.dump();
}

// Each TEST_P above runs once per database dialect, since the deletes are SQL and must behave
// alike on both.
INSTANTIATE_TEST_SUITE_P(Dialects, DatabaseCleanerTaskTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace database_cleaner_task_test
