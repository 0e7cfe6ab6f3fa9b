/*
 * Asks wait in a multimap ordered by due time, and one worker thread sleeps until the earliest is
 * due, trims the heap and calls back. ask(), run() and the destructor share the queue and both
 * flags under m_mutex. The worker clears m_running under that lock before it ends, so an ask
 * either meets a worker that will look at the queue again or starts a new one.
 */
#include "qttypes/MemoryGiveBack.h"

#include <malloc.h>

#include <system_error>
#include <utility>
#include <vector>

namespace appkit {

MemoryGiveBack& MemoryGiveBack::process()
{
    static MemoryGiveBack giveBack;
    return giveBack;
}

MemoryGiveBack::~MemoryGiveBack()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
    {
        // Joined after the lock is released: run() needs the mutex to see m_stopped.
        m_thread.join();
    }
}

void MemoryGiveBack::ask(std::chrono::milliseconds after, Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
        {
            return;
        }
        m_asked.emplace(Clock::now() + after, std::move(done));
        if (!m_running)
        {
            // The thread before has ended, or is about to: it left nothing to do.
            if (m_thread.joinable())
            {
                // Cannot deadlock: m_running is false, so the old thread needs the mutex no more.
                m_thread.join();
            }
            try
            {
                m_thread = std::thread(&MemoryGiveBack::run, this);
                m_running = true;
            }
            catch (const std::system_error&)
            {
                // No thread to be had now: what is asked waits for the next ask, which tries again.
            }
        }
    }
    m_wake.notify_one();
}

void MemoryGiveBack::run()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        if (m_stopped || m_asked.empty())
        {
            m_running = false;
            return;
        }
        const Clock::time_point due = m_asked.begin()->first;
        if (Clock::now() < due)
        {
            m_wake.wait_until(lock, due);
            continue;
        }
        std::vector<Done> served;
        for (auto ask = m_asked.begin(); ask != m_asked.end() && ask->first <= Clock::now(); ask = m_asked.erase(ask))
        {
            served.push_back(std::move(ask->second));
        }
        // Unlocked, so that a callback may itself call ask().
        lock.unlock();
        const bool released = ::malloc_trim(0) != 0;
        for (const Done& done : served)
        {
            if (done)
            {
                done(released);
            }
        }
        lock.lock();
    }
}

} // namespace appkit
