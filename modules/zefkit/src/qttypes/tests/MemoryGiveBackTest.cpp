#include "qttypes/MemoryGiveBack.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The process at its thread limit, while a test says so: no thread is started. Otherwise the system's.
namespace threadlimit {

std::atomic<bool> reached{false};

} // namespace threadlimit

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    if (threadlimit::reached.load())
    {
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto system = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return system(thread, attributes, start, argument);
}

namespace memorygivebacktest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the give-backs told, from their thread.
struct Heard
{
    void done()
    {
        {
            const std::lock_guard lock(mutex);
            ++count;
            threads.push_back(std::this_thread::get_id());
        }
        changed.notify_all();
    }

    bool waitFor(int expected, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= expected; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::vector<std::thread::id> threads;
};

// At the process's thread limit an ask neither throws nor gives back on the asking thread: it waits, and the next
// ask once a thread is to be had serves both.
TEST(MemoryGiveBack, AtTheThreadLimitAnAskWaitsForTheNext)
{
    appkit::MemoryGiveBack giveBack;
    Heard heard;
    threadlimit::reached = true;
    EXPECT_NO_THROW(giveBack.ask(0ms, [&heard](bool) { heard.done(); }));
    threadlimit::reached = false;
    EXPECT_FALSE(heard.waitFor(1, 100ms)) << "given back without a thread";
    giveBack.ask(0ms, [&heard](bool) { heard.done(); });
    ASSERT_TRUE(heard.waitFor(2, 10s));
    for (const std::thread::id thread : heard.threads)
    {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

// An ask with a delay is served no sooner, and later asks are served again.
TEST(MemoryGiveBack, AsksAreServedWhenDueAndAgainLater)
{
    appkit::MemoryGiveBack giveBack;
    Heard heard;
    Clock::time_point servedAt;
    const Clock::time_point asked = Clock::now();
    giveBack.ask(200ms, [&](bool) {
        servedAt = Clock::now();
        heard.done();
    });
    ASSERT_TRUE(heard.waitFor(1, 10s));
    EXPECT_GE(servedAt - asked, 200ms);
    for (int i = 0; i < 3; ++i)
    {
        giveBack.ask(0ms, [&heard](bool) { heard.done(); });
        ASSERT_TRUE(heard.waitFor(2 + i, 10s)) << i;
    }
}

} // namespace memorygivebacktest
