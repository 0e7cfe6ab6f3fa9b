/*
 * Checks how the loop ends: by a signal from its own or another thread, by its time-out, and at
 * once for zero or negative times. Further tests cover running an expired loop again and the
 * static wait(). Lower bounds allow for coarse timers, while the generous upper bounds only tell
 * the expected ending from a much later one.
 */
#include "core/utils/WaitingWithTimeout.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using qel::utils::WaitingWithTimeout;

namespace {

// A coarse timer may fire up to 5 % early, and the timer's and the clock's whole milliseconds may each round
// the other way by one.
constexpr qint64 coarseLowerBound(qint64 ms)
{
    // For 60 ms this gives 57 - 1 = 56, for 20 ms 19 - 1 = 18.
    return ms * 95 / 100 - 1;
}

} // namespace

TEST(WaitingWithTimeout, EndsWhenTheAwaitedSignalComesFirst)
{
    // The clock starts before the timer, so that a loaded machine cannot make the wait look short.
    QElapsedTimer elapsed;
    elapsed.start();
    WaitingWithTimeout loop(10s);
    QTimer event;
    event.setSingleShot(true);
    QObject::connect(&event, &QTimer::timeout, &loop, &WaitingWithTimeout::quit);
    event.start(20);

    loop.exec();

    EXPECT_GE(elapsed.elapsed(), coarseLowerBound(20));
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(WaitingWithTimeout, EndsOnASignalQueuedFromAnotherThread)
{
    WaitingWithTimeout loop(10s);
    std::unique_ptr<QThread> worker(QThread::create([] {}));
    // The queued connection posts quit() to the loop's thread, so it is still pending if the
    // worker finishes before exec() begins. A direct quit() at that point would be lost.
    QObject::connect(worker.get(), &QThread::finished, &loop, &WaitingWithTimeout::quit, Qt::QueuedConnection);

    QElapsedTimer elapsed;
    elapsed.start();
    worker->start();
    loop.exec();

    EXPECT_LT(elapsed.elapsed(), 5000);
    // finished() comes shortly before the thread has really ended, and destroying a QThread that
    // still runs aborts the program.
    EXPECT_TRUE(worker->wait(5000));
}

TEST(WaitingWithTimeout, EndsByItselfWhenTheTimeRunsOut)
{
    // The time runs from construction: start the clock before it.
    QElapsedTimer elapsed;
    elapsed.start();
    WaitingWithTimeout loop(60ms);
    QTimer never;
    QObject::connect(&never, &QTimer::timeout, &loop, &WaitingWithTimeout::quit);
    // Fires far beyond the 5000 ms bound, so a loop that missed its own time-out would fail the
    // test instead of hanging it.
    never.start(10000);

    loop.exec();

    EXPECT_GE(elapsed.elapsed(), coarseLowerBound(60));
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(WaitingWithTimeout, ZeroAndNegativeTimeOutsEndAtTheFirstTurn)
{
    for (const auto timeout : {0ms, -5ms}) {
        WaitingWithTimeout loop(timeout);
        QElapsedTimer elapsed;
        elapsed.start();
        loop.exec();
        EXPECT_LT(elapsed.elapsed(), 1000) << timeout.count();
    }
}

TEST(WaitingWithTimeout, AnExpiredLoopIsNotLimitedByItsTimeOutAgain)
{
    WaitingWithTimeout loop(10ms);
    // Uses up the loop's own timer, so only the signal connected below can end the second run.
    loop.exec();

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &loop, &WaitingWithTimeout::quit);
    later.start(100);

    loop.exec();
    // A timer still repeating every 10 ms would end the run well below this bound of 94.
    EXPECT_GE(elapsed.elapsed(), coarseLowerBound(100));
}

TEST(WaitingWithTimeout, WaitDeliversPostedEventsAndReturnsAfterTheTimeOut)
{
    QObject context;
    bool queuedCallRan = false;
    bool timerFired = false;
    // The queued call runs only once wait() processes this thread's events.
    QMetaObject::invokeMethod(&context, [&queuedCallRan] { queuedCallRan = true; }, Qt::QueuedConnection);
    QTimer::singleShot(10, &context, [&timerFired] { timerFired = true; });

    QElapsedTimer elapsed;
    elapsed.start();
    WaitingWithTimeout::wait(50ms);

    EXPECT_GE(elapsed.elapsed(), coarseLowerBound(50));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_TRUE(queuedCallRan);
    EXPECT_TRUE(timerFired);
}
