#include "httpconnector/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace http {

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::start(std::size_t threads)
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
    {
        m_threads.emplace_back(&WorkerPool::work, this);
    }
}

void WorkerPool::post(Job job)
{
    const std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_idle.empty())
    {
        // Woken under the lock: once it runs, the waiting thread may end and its condition with it.
        Idle* const idle = m_idle.back();
        m_idle.pop_back();
        idle->woken = true;
        idle->wake.notify_one();
    }
}

void WorkerPool::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (Idle* const idle : m_idle)
        {
            idle->woken = true;
            idle->wake.notify_one();
        }
        m_idle.clear();
    }
    for (std::thread& thread : m_threads)
    {
        thread.join();
    }
    m_threads.clear();
}

std::size_t WorkerPool::idleThreads() const
{
    const std::lock_guard lock(m_mutex);
    return m_idle.size();
}

void WorkerPool::work()
{
    Idle self;
    for (;;)
    {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // A thread woken for a job that another one took first waits again, on top of the others.
            while (!m_stopped && m_jobs.empty())
            {
                m_idle.push_back(&self);
                self.wake.wait(lock, [&self] { return self.woken; });
                self.woken = false;
            }
            if (m_jobs.empty())
            {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace http
