#pragma once

// The allocator's give-back (malloc_trim) as a test sees it: each call is counted with the thread that made it, and
// a test may hold the calls while it looks at what goes on meanwhile (it stands in for a trim of a fragmented heap,
// which takes tens of milliseconds), for 10 s at most, so that a thread of the test itself caught in a held call
// fails the test rather than stalls it. Not held, each call is the system's. It takes the place of malloc_trim in the
// whole test executable: include it in one source file of it only.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace trimtrap {

inline std::mutex mutex;
inline std::condition_variable changed;
inline bool holding = false;
// Calls held now.
inline int waiting = 0;
// The threads of every call since the start, in their order.
inline std::vector<std::thread::id> callers;

// Holds every call from its making to its end.
struct Hold
{
    Hold()
    {
        const std::lock_guard lock(mutex);
        holding = true;
    }
    ~Hold()
    {
        {
            const std::lock_guard lock(mutex);
            holding = false;
        }
        changed.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// The calls made so far.
inline std::size_t calls()
{
    const std::lock_guard lock(mutex);
    return callers.size();
}

// Whether more than `before` calls were made within the time; a held call counts once it is made.
inline bool waitForCalls(std::size_t before, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [before] { return callers.size() > before; });
}

// The thread of the call after the first `before`.
inline std::thread::id callerAfter(std::size_t before)
{
    const std::lock_guard lock(mutex);
    return callers.size() > before ? callers[before] : std::thread::id();
}

} // namespace trimtrap

extern "C" int malloc_trim(std::size_t pad)
{
    {
        std::unique_lock lock(trimtrap::mutex);
        trimtrap::callers.push_back(std::this_thread::get_id());
        ++trimtrap::waiting;
        trimtrap::changed.notify_all();
        trimtrap::changed.wait_for(lock, std::chrono::seconds(10), [] { return !trimtrap::holding; });
        --trimtrap::waiting;
    }
    using Trim = int (*)(std::size_t);
    static const auto system = reinterpret_cast<Trim>(::dlsym(RTLD_NEXT, "malloc_trim"));
    return system != nullptr ? system(pad) : 0;
}
