/*
 * Checks how LockDatabase takes a timed mutex, what it logs on the way and when it gives up.
 * MutexHolder keeps the mutex on a second thread, so that an attempt elsewhere meets a lock it
 * cannot get. LogCapture collects the TRACE records, which are compared word for word; the fixed
 * caller location makes those texts predictable. The last test checks the macro that supplies such
 * locations.
 */
#include "core/db/qtbase/LockDatabase.h"

#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;
using namespace std::chrono_literals;

const qelcore::SourceLocation caller{"Caller.cpp", "getVersionValue", 42, 0};

// Holds a bare mutex on a thread of its own until released.
class MutexHolder
{
public:
    // Returns only once the thread holds the mutex, so a test can count on finding it taken.
    explicit MutexHolder(std::timed_mutex& mutex)
    {
        std::promise<void> held;
        auto heldFuture = held.get_future();
        // The promise moves into the thread, so that it outlives its own set_value.
        m_thread = std::thread([&mutex, held = std::move(held), release = m_release.get_future()]() mutable {
            // A std::timed_mutex must be unlocked by the thread that locked it, so one lambda does
            // both and sleeps on the future in between.
            mutex.lock();
            held.set_value();
            release.wait();
            mutex.unlock();
        });
        heldFuture.wait();
    }
    ~MutexHolder()
    {
        // Wakes the thread, then waits for its unlock; the mutex must outlive the holder.
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

TEST(LockDatabase, FreeMutexIsTakenLoggedAndReleased)
{
    LogCapture log;
    std::timed_mutex mutex;
    {
        LockDatabase lock(mutex, "DB for providers", true, caller);
        EXPECT_TRUE(lock.isLocked());
        EXPECT_FALSE(mutex.try_lock());
        EXPECT_EQ(log.messages(SeverityLevel::TRACE),
                  (std::vector<std::string>{
                      "Start lock DB 'DB for providers' connection, timeout:yes Caller.cpp:42 getVersionValue ... ",
                      "Finish lock DB 'DB for providers' connection successfully Caller.cpp:42 getVersionValue"}));
    }
    // The destructor writes its record when the block ends, hence the check outside it.
    EXPECT_EQ(log.messages(SeverityLevel::TRACE).back(),
              "Unlock DB 'DB for providers' connection Caller.cpp:42 getVersionValue");
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(LockDatabase, SingleTryOnFreeMutexSucceeds)
{
    LogCapture log;
    std::timed_mutex mutex;
    LockDatabase lock(mutex, "c", false, caller);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(log.messages(SeverityLevel::TRACE).front(),
              "Start lock DB 'c' connection, timeout:no Caller.cpp:42 getVersionValue ... ");
}

struct HeldCase
{
    bool withTimeout;
    const char* startRecord;
};

class LockDatabaseOnHeldMutex : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(LockDatabaseOnHeldMutex, GivesUpAfterTheWaitOrAtOnceAndLeavesTheMutexAlone)
{
    const auto& param = GetParam();
    // Long enough that a try once, slowed by a saturated machine, still ends well inside it.
    const ShortLockWait shortWait(1s);
    LogCapture log;
    std::timed_mutex mutex;
    MutexHolder holder(mutex);

    // Taken after the holder is ready, so its thread's start-up does not count towards the elapsed
    // time.
    const auto start = std::chrono::steady_clock::now();
    {
        LockDatabase lock(mutex, "c", param.withTimeout, caller);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(lock.isLocked());
        if (param.withTimeout) {
            EXPECT_GE(elapsed, 1s);
        } else {
            EXPECT_LT(elapsed, 1s);
        }
    }
    // Two records and no third: a lock that was not obtained writes no unlock record when its
    // scope ends.
    EXPECT_EQ(log.messages(SeverityLevel::TRACE),
              (std::vector<std::string>{param.startRecord,
                                        "Finish lock DB 'c' connection timeout Caller.cpp:42 getVersionValue"}));
    // Still held by the other thread: the failed lock did not unlock it.
    EXPECT_FALSE(mutex.try_lock());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LockDatabaseOnHeldMutex,
    ::testing::Values(HeldCase{true, "Start lock DB 'c' connection, timeout:yes Caller.cpp:42 getVersionValue ... "},
                      HeldCase{false, "Start lock DB 'c' connection, timeout:no Caller.cpp:42 getVersionValue ... "}));

TEST(LockDatabase, WaitsUntilTheHolderReleases)
{
    std::timed_mutex mutex;
    auto holder = std::make_unique<MutexHolder>(mutex);
    // std::launch::async forces a real thread; a deferred task would not start, and wait_for()
    // would report deferred.
    auto waiter = std::async(std::launch::async, [&mutex] {
        LockDatabase lock(mutex, "c", true, caller);
        return lock.isLocked();
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    holder.reset();
    // 10 s is well short of the default 60 s wait, so a waiter that missed the release shows up
    // here before its own wait runs out.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(LockDatabase, DefaultWaitIsSixtySeconds)
{
    EXPECT_EQ(LockDatabase::defaultWaitTimeout, std::chrono::milliseconds(60000));
    // Also fails when an earlier test in the same process left a shortened wait behind.
    EXPECT_EQ(LockDatabase::waitTimeout(), LockDatabase::defaultWaitTimeout);
}

TEST(SourceLocation, MacroNamesTheCallersFileFunctionAndLine)
{
    const auto location = QEL_SOURCE_LOCATION();
    // The macro stands one line above, hence the minus 1; the two lines must stay together.
    const auto line = static_cast<std::uint32_t>(__LINE__ - 1);
    EXPECT_STREQ(location.file, __FILE__);
    // gtest compiles a test's body into a method called TestBody.
    EXPECT_STREQ(location.function, "TestBody");
    EXPECT_EQ(location.line, line);
    EXPECT_EQ(location.column, 0u);
}

} // namespace
} // namespace qel::db::testing
