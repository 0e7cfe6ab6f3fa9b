#include "httpconnector/WorkerPool.h"
#include "httpconnector/WorkerShares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Four workers, one of them kept for addresses with none busy, two at most for one address: who runs and who
// waits, and who gets each worker set free.
TEST(WorkerSharesTest, KeepsWorkersForAddressesWithNoneBusy)
{
    std::set<std::string> gone;
    http::WorkerShares<std::string> shares([&gone](const std::string& item) { return gone.count(item) == 0; });
    shares.setBounds(4, 1, 2);
    EXPECT_TRUE(shares.admit("a", "a1"));
    EXPECT_TRUE(shares.admit("a", "a2"));
    EXPECT_FALSE(shares.admit("a", "a3")) << "past its address's bound";
    EXPECT_TRUE(shares.admit("b", "b1"));
    EXPECT_FALSE(shares.admit("b", "b2")) << "the last worker is kept for an address with none busy";
    EXPECT_TRUE(shares.admit("c", "c1")) << "none of c busy: it takes the kept worker";
    EXPECT_FALSE(shares.admit("d", "d1")) << "every worker busy";
    EXPECT_EQ(shares.busy(), 4U);

    EXPECT_EQ(shares.done("a"), std::vector<std::string>{"d1"}) << "an address with none busy goes first";
    EXPECT_EQ(shares.done("c"), std::vector<std::string>{}) << "the worker set free is the kept one";
    EXPECT_EQ(shares.done("d"), std::vector<std::string>{"a3"});
    EXPECT_EQ(shares.done("b"), std::vector<std::string>{"b2"});
    EXPECT_EQ(shares.busy(), 3U);
    EXPECT_EQ(shares.busy("a"), 2U);
    EXPECT_EQ(shares.busy("b"), 1U);
}

// Addresses with requests busy take the free workers by turns; a request whose connection went is dropped
// when its turn comes, and those still waiting at the stop are handed back.
TEST(WorkerSharesTest, WaitingAddressesTakeTurnsAndGoneRequestsAreDropped)
{
    std::set<std::string> gone;
    http::WorkerShares<std::string> shares([&gone](const std::string& item) { return gone.count(item) == 0; });
    shares.setBounds(3, 0, 3);
    EXPECT_TRUE(shares.admit("a", "a1"));
    EXPECT_TRUE(shares.admit("a", "a2"));
    EXPECT_TRUE(shares.admit("b", "b1"));
    for (const char* item : {"a3", "a4", "a5"})
    {
        EXPECT_FALSE(shares.admit("a", item));
    }
    for (const char* item : {"b2", "b3"})
    {
        EXPECT_FALSE(shares.admit("b", item));
    }
    gone.insert("b2");
    EXPECT_EQ(shares.done("a"), std::vector<std::string>{"a3"});
    EXPECT_EQ(shares.done("a"), std::vector<std::string>{"b3"}) << "b's turn, b2 gone";
    EXPECT_EQ(shares.done("b"), std::vector<std::string>{"a4"});
    EXPECT_EQ(shares.takeWaiting(), std::vector<std::string>{"a5"});
    EXPECT_EQ(shares.done("a"), std::vector<std::string>{});
    EXPECT_EQ(shares.busy(), 2U);
}

} // namespace
