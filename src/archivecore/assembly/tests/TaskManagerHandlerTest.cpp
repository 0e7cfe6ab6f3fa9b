/*
 * Checks how a TaskManagerHandler turns a CleanupPolicy into cleaner tasks and passes the
 * lack-of-space signal on to the task manager. A RecordingManager stands in for the real manager:
 * the handler's constructor fills its task list, and a spaceLacking signal fills its list of asked
 * ids. The tests then compare these lists, and in the parameterized cases also the captured ERROR
 * messages, with exact expected values, so order and wording both count.
 */
#include "archivecore/assembly/TaskManagerHandler.h"
#include "archivecore/tasks/DatabaseCleanerTask.h"
#include "archivecore/tasks/VideoCleanerTask.h"
#include "core/archive/VideoSpaceSignals.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace task_manager_handler_test {

using appkit::logger::SeverityLevel;
using qel::archive::assembly::TaskManagerHandler;
using qel::archive::server::CleanupPolicy;
using qel::archive::tasks::DatabaseCleanerTask;
using qel::archive::tasks::Task;
using qel::archive::tasks::VideoCleanerTask;
using namespace std::chrono_literals;

// Keeps what it is given, in order.
class RecordingManager : public qel::archive::tasks::TaskManager
{
public:
    void add(std::unique_ptr<Task> task) override
    {
        tasks.push_back(std::move(task));
    }
    // Records nothing, so a handler that removes tasks goes unnoticed by these tests.
    void remove(const QString&) override {}
    void runNow(const QString& id) override
    {
        asked.push_back(id.toStdString());
    }

    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<std::string> asked;
};

// All five arguments are hours of the same type, so the compiler won't catch two that are swapped.
CleanupPolicy policy(std::int64_t videoPeriod, std::int64_t videoLimit, std::int64_t reserve, std::int64_t dbPeriod,
                     std::int64_t dbLimit)
{
    CleanupPolicy p;
    p.videoCleanupPeriodHours = videoPeriod;
    p.videoStoreLimitHours = videoLimit;
    p.videoStoreReserveHours = reserve;
    p.dbCleanupPeriodHours = dbPeriod;
    p.dbStoreLimitHours = dbLimit;
    return p;
}

TEST(TaskManagerHandler, AddsTheVideoTaskBeforeTheDatabaseTaskFromThePolicy)
{
    // Declared before the handler, so that it is destroyed after it and the handler's pointer
    // stays valid.
    RecordingManager manager;
    const TaskManagerHandler handler(&manager, policy(2, 7 * 24, 3, 5, 30 * 24));
    // Stops the test here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(manager.tasks.size(), 2u);
    const auto* video = dynamic_cast<VideoCleanerTask*>(manager.tasks[0].get());
    const auto* database = dynamic_cast<DatabaseCleanerTask*>(manager.tasks[1].get());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(video->id(), "VideoCleanerTask");
    EXPECT_EQ(video->period(), 2h);
    // Limits go in as hours and are expected back as days: 7 * 24 = 168 h gives 7.
    EXPECT_EQ(video->storeLimit().count(), 7);
    // The 3 h reserve against the 168 h limit is 17.86 thousandths, which agrees with 18 after
    // rounding.
    EXPECT_EQ(video->reserve(), 18);
    EXPECT_EQ(database->id(), "DatabaseCleanerTask");
    EXPECT_EQ(database->period(), 5h);
    EXPECT_EQ(database->storeLimit().count(), 30);
}

TEST(TaskManagerHandler, ARecorderLackingSpaceHasTheVideoTaskRunAtOnceWhileTheHandlerLives)
{
    RecordingManager manager;
    {
        const TaskManagerHandler handler(&manager, policy(1, 30 * 24, 1, 24, 90 * 24));
        emit qel::archive::core::VideoSpaceSignals::instance().spaceLacking();
        // Read straight after the emit with no event loop run, so the request has to arrive
        // synchronously.
        EXPECT_EQ(manager.asked, std::vector<std::string>{"VideoCleanerTask"});
    }
    // The handler's scope has ended but the manager still lives: a connection left behind would
    // add a second id.
    emit qel::archive::core::VideoSpaceSignals::instance().spaceLacking();
    EXPECT_EQ(manager.asked.size(), 1u);
}

struct ZeroCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    CleanupPolicy policy;
    std::vector<std::string> ids;
    std::vector<std::string> errors;
};

class TaskManagerHandlerZeros : public ::testing::TestWithParam<ZeroCase>
{
};

TEST_P(TaskManagerHandlerZeros, AddsNoTaskOfAKindWithoutUsableSettings)
{
    // Must exist before the handler, whose constructor logs the errors.
    testsupport::LogCapture log;
    RecordingManager manager;
    const TaskManagerHandler handler(&manager, GetParam().policy);
    std::vector<std::string> ids;
    for (const auto& task : manager.tasks) {
        ids.push_back(task->id().toStdString());
    }
    EXPECT_EQ(ids, GetParam().ids);
    EXPECT_EQ(log.messages(SeverityLevel::ERROR), GetParam().errors);
}

// The limits 23 and 24 sit on either side of the one-day minimum. AllZero shows that a bad limit
// doesn't hide a bad period: each kind logs both. A negative reserve is logged too, but still
// leaves the video task in place.
INSTANTIATE_TEST_SUITE_P(
    Policies, TaskManagerHandlerZeros,
    ::testing::Values(
        ZeroCase{"AllZero", policy(0, 0, 0, 0, 0), {},
                 {"VideoCleanerTask not created: store limit 0 h is less than one day",
                  "VideoCleanerTask not created: cleanup period 0 h is not positive",
                  "DatabaseCleanerTask not created: store limit 0 h is less than one day",
                  "DatabaseCleanerTask not created: cleanup period 0 h is not positive"}},
        ZeroCase{"VideoLimitUnderADay", policy(1, 23, 0, 1, 24), {"DatabaseCleanerTask"},
                 {"VideoCleanerTask not created: store limit 23 h is less than one day"}},
        ZeroCase{"DatabasePeriodNegative", policy(1, 24, 0, -2, 24), {"VideoCleanerTask"},
                 {"DatabaseCleanerTask not created: cleanup period -2 h is not positive"}},
        ZeroCase{"NegativeReserve", policy(1, 24, -1, 1, 24), {"VideoCleanerTask", "DatabaseCleanerTask"},
                 {"Video store reserve -1 h is negative, using 0"}}),
    [](const ::testing::TestParamInfo<ZeroCase>& info) { return std::string(info.param.name); });

} // namespace task_manager_handler_test
