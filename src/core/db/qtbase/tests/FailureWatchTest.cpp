/*
 * Checks which database work a FailureWatch counts as failed, and whose reports it sees. The
 * parametrised test opens a connection for each pair of dialect and workCases row, starts a watch,
 * runs the row's work and compares failed() with the row's flag. The two plain tests need no
 * database: they call FailureWatch::report() directly to show that a watch ignores another
 * thread's report, and that nested watches both see one report.
 */
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

namespace qel::db::testing {
namespace failure_watch_test {

using namespace std::chrono_literals;

// One piece of database work and whether a watch around it must see a failure.
struct WorkCase
{
    const char* name;
    std::function<void(Database&)> work;
    bool failed;
};

const WorkCase workCases[] = {
    {"SelectWithoutRows",
     [](Database& database) {
         const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
         // next() is false for an empty result and for a failed query alike; only the watch tells
         // this case from the next one.
         EXPECT_FALSE(database.createStatement()->runSelect("SELECT 1 WHERE 1 = 0")->next());
     },
     false},
    {"FailedSelect",
     [](Database& database) {
         const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
         EXPECT_FALSE(database.createStatement()->runSelect("SELECT x FROM no_such_table")->next());
     },
     true},
    {"FailedPreparedSelect",
     [](Database& database) {
         const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
         const auto statement = database.createStatement();
         // A driver may reject the missing table at prepare() or only when the select runs; the
         // watch has to see a failure on either path.
         if (statement->prepare("SELECT x FROM no_such_table WHERE x = :x")) {
             statement->bind(":x", 1);
             EXPECT_FALSE(statement->runSelect()->next());
         }
     },
     true},
    {"FailedExecute",
     [](Database& database) {
         const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
         EXPECT_FALSE(database.createStatement()->execute("INSERT INTO no_such_table VALUES (1)"));
     },
     true},
    {"LockNotTakenWithinItsWait",
     [](Database& database) {
         // Without the 50 ms wait the attempt below would block for the default of 60 s. Declared
         // before the holder, it stays in force until the holder has let go.
         const ShortLockWait wait(50ms);
         LockHolder holder(database);
         ASSERT_TRUE(holder.isLocked());
         EXPECT_FALSE(database.lockConnection(QEL_SOURCE_LOCATION()).isLocked());
     },
     true},
    // A single try only finds the connection busy.
    {"SingleTryMissed",
     [](Database& database) {
         LockHolder holder(database);
         ASSERT_TRUE(holder.isLocked());
         EXPECT_FALSE(database.lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION()).isLocked());
     },
     false},
};

class FailureWatchWork : public ::testing::TestWithParam<std::tuple<Dialect, WorkCase>>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(std::get<0>(GetParam()));
        databases.emplace(std::get<0>(GetParam()));
        database = databases->open("DB for tests");
        ASSERT_TRUE(database);
    }
    void TearDown() override
    {
        database.reset();
        databases.reset();
    }

    std::optional<Databases> databases;
    std::unique_ptr<QtBaseDatabase> database;
};

TEST_P(FailureWatchWork, SeesFailuresOfTheWorkOnly)
{
    const auto& testCase = std::get<1>(GetParam());
    // Started after SetUp(), so that nothing from opening the connection counts.
    const FailureWatch watch;

    testCase.work(*database);

    EXPECT_EQ(watch.failed(), testCase.failed);
    // A watch started afterwards sees nothing of it.
    EXPECT_FALSE(FailureWatch().failed());
}

INSTANTIATE_TEST_SUITE_P(Dialects, FailureWatchWork,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(workCases)),
                         [](const auto& info) {
                             // 2 dialects times 6 cases give 12 tests. gtest wants unique names of
                             // letters, digits and underscores, so a new WorkCase name must keep
                             // to that.
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

TEST(FailureWatch, FailuresOfOtherThreadsAreNotSeen)
{
    const FailureWatch watch;
    bool seenThere = false;
    std::thread other([&seenThere]() {
        const FailureWatch there;
        FailureWatch::report();
        seenThere = there.failed();
    });
    // Joining first makes the thread's write to seenThere visible to the check below.
    other.join();

    EXPECT_TRUE(seenThere);
    EXPECT_FALSE(watch.failed());
}

TEST(FailureWatch, OuterWatchSeesWhatAnInnerOneSaw)
{
    const FailureWatch outer;
    {
        const FailureWatch inner;
        FailureWatch::report();
        EXPECT_TRUE(inner.failed());
    }
    // The report came while both watches lived; the end of the inner one must not take it from the
    // outer.
    EXPECT_TRUE(outer.failed());
}

} // namespace failure_watch_test
} // namespace qel::db::testing
