/*
 * Runs an event loop that its own timer ends. The constructor starts the timer, exec() lets its
 * event reach timerEvent(), and that handler quits the loop.
 */
#include "core/utils/WaitingWithTimeout.h"

#include <QTimerEvent>

#include <limits>

namespace qel::utils {

namespace {

// QObject timers take a 32-bit count and refuse negative ones.
int timerInterval(std::chrono::milliseconds timeout)
{
    if (timeout.count() < 0)
        return 0;
    // The cap is 2147483647 ms, about 24.8 days; a longer time-out ends then.
    if (timeout.count() > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(timeout.count());
}

} // namespace

WaitingWithTimeout::WaitingWithTimeout(std::chrono::milliseconds timeout, QObject* parent)
    : QEventLoop(parent)
    , m_timerId(startTimer(timerInterval(timeout), Qt::CoarseTimer))
{
}

void WaitingWithTimeout::wait(std::chrono::milliseconds timeout, QEventLoop::ProcessEventsFlags flags)
{
    WaitingWithTimeout loop(timeout);
    loop.exec(flags);
}

void WaitingWithTimeout::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QEventLoop::timerEvent(event);
        return;
    }
    // QObject timers repeat, so left running it would also cut short a later exec().
    killTimer(m_timerId);
    m_timerId = 0;
    quit();
}

} // namespace qel::utils
