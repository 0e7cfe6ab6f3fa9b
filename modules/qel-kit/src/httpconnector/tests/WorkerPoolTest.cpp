#include "httpconnector/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Until the pool's threads are all waiting again (each job ends before its thread waits), or the time is up.
bool waitForIdle(const http::WorkerPool& pool, std::size_t threads)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.idleThreads() != threads)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkerPoolTest, JobsOneAfterTheOtherRunOnTheThreadThatBecameIdleLast)
{
    constexpr std::size_t threads = 16;
    http::WorkerPool pool;
    pool.start(threads);
    ASSERT_TRUE(waitForIdle(pool, threads));
    std::set<std::thread::id> ran;
    for (int round = 0; round < 40; ++round)
    {
        std::promise<std::thread::id> done;
        auto id = done.get_future();
        pool.post([&done] { done.set_value(std::this_thread::get_id()); });
        ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
        ran.insert(id.get());
        ASSERT_TRUE(waitForIdle(pool, threads));
    }
    // Before, each job woke the thread that had waited longest: 16 threads in turn.
    EXPECT_EQ(ran.size(), 1U);
}

TEST(WorkerPoolTest, JobsAtOnceEachGetAThreadOfTheirOwn)
{
    constexpr int threads = 8;
    http::WorkerPool pool;
    pool.start(threads);
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::set<std::thread::id> ran;
    std::atomic<int> released{0};
    for (int i = 0; i < threads; ++i)
    {
        pool.post([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            ran.insert(std::this_thread::get_id());
            changed.notify_all();
            // Each job holds its thread until every job runs: they can only all end on threads of their own.
            if (changed.wait_for(lock, 10s, [&] { return arrived == threads; }))
            {
                ++released;
            }
        });
    }
    pool.stop();
    EXPECT_EQ(released.load(), threads);
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(threads));
}

TEST(WorkerPoolTest, StopRunsEveryJobGivenInOrder)
{
    http::WorkerPool pool;
    pool.start(1);
    std::vector<int> order;
    for (int i = 0; i < 200; ++i)
    {
        pool.post([&order, i] { order.push_back(i); });
    }
    pool.stop();
    ASSERT_EQ(order.size(), 200U);
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(pool.idleThreads(), 0U);
}

} // namespace
