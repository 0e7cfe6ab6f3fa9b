#pragma once

// Runs the event loop until a condition holds or the time is up, instead of sleeping.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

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

} // namespace testsupport
