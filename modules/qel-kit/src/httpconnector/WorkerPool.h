#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

// Threads that run jobs one at a time each, in the order they were given. A job goes to the thread that became
// idle last: at a light load the same few threads serve every request, so what each thread keeps of a large
// answer (the allocator's per-thread cache of freed blocks, the stack it touched) is kept by those few, not by
// every thread in turn.
class WorkerPool
{
public:
    using Job = std::function<void()>;

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start(std::size_t threads);
    void post(Job job);
    // Lets the threads finish the jobs given, then joins them. Later calls do nothing.
    void stop();
    // Threads waiting for a job.
    std::size_t idleThreads() const;

private:
    // A thread waiting for a job, on a condition of its own so that it alone is woken.
    struct Idle
    {
        std::condition_variable wake;
        bool woken = false;
    };

    void work();

    mutable std::mutex m_mutex;
    std::deque<Job> m_jobs;
    // The last one became idle last.
    std::vector<Idle*> m_idle;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

} // namespace http
