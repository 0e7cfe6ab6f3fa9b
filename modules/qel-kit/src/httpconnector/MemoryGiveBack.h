#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http {

// Gives the heap's free memory back to the system (malloc_trim) on a thread of its own, so that the thread that
// asks never waits for it: on a fragmented heap one call takes tens of milliseconds. Asks made while one runs
// come to one more run after it. The thread starts at the first ask and ends with the object.
class MemoryGiveBack
{
public:
    MemoryGiveBack() = default;
    ~MemoryGiveBack();
    MemoryGiveBack(const MemoryGiveBack&) = delete;
    MemoryGiveBack& operator=(const MemoryGiveBack&) = delete;

    // Returns at once.
    void ask();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_asked = false;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace http
