#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

// Threads that run jobs one at a time each, in the order they were given.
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

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Job> m_jobs;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

} // namespace http
