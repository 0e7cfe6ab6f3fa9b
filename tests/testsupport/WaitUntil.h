#pragma once

// Runs the event loop until a condition holds or the time is up, instead of sleeping.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether the condition held within the time; the condition is checked once more at the end.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    QTimer wake;
    wake.start(50);
    while (!done())
    {
        if (deadline.hasExpired())
        {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Whether another thread set the flag within the time, spinning without running the event loop: for a thread that
// must deliver nothing meanwhile. A relaxed flag orders nothing for ThreadSanitizer.
inline bool spinUntil(const std::atomic<bool>& flag, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!flag.load(std::memory_order_relaxed))
    {
        if (std::chrono::steady_clock::now() > until)
        {
            return flag.load(std::memory_order_relaxed);
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace testsupport
