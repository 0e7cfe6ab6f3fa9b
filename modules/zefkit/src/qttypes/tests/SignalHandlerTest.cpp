#include "qttypes/SignalHandler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdlib>

namespace {

constexpr int quitByTimeOut = 1;
constexpr int quitBySignal = 42;

// Runs the application's event loop with the signal raised from inside it; true when the time-out quit the
// loop rather than the handler.
bool loopTimedOutAfterRaising(int signalNumber)
{
    QCoreApplication* application = QCoreApplication::instance();
    bool timedOut = false;
    QTimer::singleShot(0, application, [signalNumber] { std::raise(signalNumber); });
    QTimer::singleShot(10000, application, [application, &timedOut] {
        timedOut = true;
        application->quit();
    });
    application->exec();
    return timedOut;
}

// Exits 42 when the loop quit on the signal, 1 when the time-out fired first.
[[noreturn]] void runLoopAndRaise(int signalNumber)
{
    appkit::installSignalHandler(QCoreApplication::instance());
    std::_Exit(loopTimedOutAfterRaising(signalNumber) ? quitByTimeOut : quitBySignal);
}

// Exits with the number the handler's listener heard before the loop quit (0 when it heard none), or 1 on a
// time-out.
[[noreturn]] void runLoopAndHear(int signalNumber)
{
    int heard = 0;
    appkit::installSignalHandler(QCoreApplication::instance(), [&heard](int number) { heard = number; });
    std::_Exit(loopTimedOutAfterRaising(signalNumber) ? quitByTimeOut : heard);
}

class SignalHandlerDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Re-executes the test binary for the child: the child gets a fresh
        // QCoreApplication and no threads of the parent.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(SignalHandlerDeathTest, TerminateQuitsTheApplicationLoop)
{
    EXPECT_EXIT(runLoopAndRaise(SIGTERM), ::testing::ExitedWithCode(quitBySignal), "");
}

TEST_F(SignalHandlerDeathTest, InterruptQuitsTheApplicationLoop)
{
    EXPECT_EXIT(runLoopAndRaise(SIGINT), ::testing::ExitedWithCode(quitBySignal), "");
}

TEST_F(SignalHandlerDeathTest, ListenerHearsWhichSignalEndsTheLoop)
{
    EXPECT_EXIT(runLoopAndHear(SIGTERM), ::testing::ExitedWithCode(SIGTERM), "");
    EXPECT_EXIT(runLoopAndHear(SIGINT), ::testing::ExitedWithCode(SIGINT), "");
}

TEST_F(SignalHandlerDeathTest, SecondSignalWhileShuttingDownEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            appkit::installSignalHandler(QCoreApplication::instance());
            std::raise(SIGTERM);  // shutting down: the loop would quit
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST_F(SignalHandlerDeathTest, SecondSignalOfTheOtherKindAlsoEndsTheProcess)
{
    EXPECT_EXIT(
        {
            appkit::installSignalHandler(QCoreApplication::instance());
            std::raise(SIGINT);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// A signal caught before the loop's handler exists is kept: start-up sees it, and the loop quits on it at once.
TEST_F(SignalHandlerDeathTest, SignalCaughtBeforeTheLoopIsKeptAndEndsTheLoop)
{
    EXPECT_EXIT(
        {
            appkit::catchTerminationSignals();
            if (appkit::terminationSignal() != 0) {
                std::_Exit(2);
            }
            std::raise(SIGINT);
            if (appkit::terminationSignal() != SIGINT) {
                std::_Exit(3);
            }
            int heard = 0;
            appkit::installSignalHandler(QCoreApplication::instance(), [&heard](int number) { heard = number; });
            QCoreApplication* application = QCoreApplication::instance();
            bool timedOut = false;
            QTimer::singleShot(10000, application, [application, &timedOut] {
                timedOut = true;
                application->quit();
            });
            application->exec();
            std::_Exit(timedOut ? quitByTimeOut : heard);
        },
        ::testing::ExitedWithCode(SIGINT), "");
}

TEST_F(SignalHandlerDeathTest, SecondSignalDuringStartUpEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            appkit::catchTerminationSignals();
            std::raise(SIGTERM);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}

// In this process: a nested loop on the main thread quits too, and the process
// goes on. Leaves the handler in its shutting-down state, so it is the only
// in-process signal test.
TEST(SignalHandler, TerminateQuitsARunningLoopInProcess)
{
    appkit::installSignalHandler(QCoreApplication::instance());
    QEventLoop loop;
    bool timedOut = false;
    QTimer::singleShot(0, &loop, [] { std::raise(SIGTERM); });
    QTimer::singleShot(10000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_FALSE(timedOut);
}

}  // namespace
