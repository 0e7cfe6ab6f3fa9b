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
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_condition.notify_one();
}

void WorkerPool::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_condition.notify_all();
    for (std::thread& thread : m_threads)
    {
        thread.join();
    }
    m_threads.clear();
}

void WorkerPool::work()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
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
