#pragma once

#include <QEventLoop>

#include <chrono>

class QTimerEvent;

namespace qel::utils {

// A local event loop that ends by itself once its time-out has passed.
// The time runs from construction; connect the awaited signal to quit()
// to end it earlier. Construct and run it on the same thread.
class WaitingWithTimeout : public QEventLoop
{
    Q_OBJECT

public:
    WaitingWithTimeout(std::chrono::milliseconds timeout, QObject* parent = nullptr);

    // Keeps the calling thread's events flowing for the time-out, then returns.
    static void wait(std::chrono::milliseconds timeout,
                     QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timerId = 0;
};

} // namespace qel::utils
