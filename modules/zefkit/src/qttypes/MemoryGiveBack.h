#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace appkit {

// Gives the heap's free memory back to the system (malloc_trim of every thread's arena) on a thread of its own, so
// that no thread that serves waits for it: on a fragmented heap one call takes tens of milliseconds. The process has
// one (process()): the HTTP front, the push server and the stores ask it alike.
//
// An ask is due at once or after a delay; the asks due when a give-back starts are all served by it, and those that
// fall due while it runs by one more after it. The thread starts at the first ask and ends once nothing more is
// asked; when no thread is to be had (the process is at its thread limit), the asks wait for the next one, which tries
// again.
class MemoryGiveBack
{
public:
    // Hears whether any memory went back; called on the give-back's thread after it.
    using Done = std::function<void(bool released)>;

    // The process's one.
    static MemoryGiveBack& process();

    MemoryGiveBack() = default;
    // What is asked and not given back yet is dropped.
    ~MemoryGiveBack();
    MemoryGiveBack(const MemoryGiveBack&) = delete;
    MemoryGiveBack& operator=(const MemoryGiveBack&) = delete;

    // Any thread; returns at once.
    void ask(std::chrono::milliseconds after = std::chrono::milliseconds(0), Done done = {});

private:
    using Clock = std::chrono::steady_clock;

    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The asks by the time they are due.
    std::multimap<Clock::time_point, Done> m_asked;
    bool m_running = false;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace appkit
