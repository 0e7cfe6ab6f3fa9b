/*
 * Hands requests to one lazily started worker through two flags under a single mutex; the worker
 * trims the heap with that mutex released.
 */
#include "httpconnector/MemoryGiveBack.h"

#include <malloc.h>

namespace http {

MemoryGiveBack::~MemoryGiveBack()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
    {
        // Joined with the mutex released, since the worker must take it to see m_stopped.
        m_thread.join();
    }
}

void MemoryGiveBack::ask()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
        {
            return;
        }
        m_asked = true;
        if (!m_thread.joinable())
        {
            m_thread = std::thread(&MemoryGiveBack::run, this);
        }
    }
    m_wake.notify_one();
}

void MemoryGiveBack::run()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_asked || m_stopped; });
        if (m_stopped)
        {
            return;
        }
        // Cleared before the trim, so that an ask made during it sets the flag again and brings
        // another run.
        m_asked = false;
        lock.unlock();
        // Every thread's arena, the workers' among them.
        ::malloc_trim(0);
        lock.lock();
    }
}

} // namespace http
