// Two races that the ThreadSanitizer gate must count, run under the tests' own application and its marks before the
// project's tests are judged (scripts/test.sh): a verdict or a mark that hides them would hide the project's too.
// Each race's accesses are in functions of their own (never inlined), which the gate names when it checks.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tsanplanted {

// Each written on one thread and read on another, with nothing between the two.
int afterThread = 0;
int afterSignal = 0;

// A relaxed flag says when to read: it orders nothing for the checker.
std::atomic<bool> written{false};

__attribute__((noinline)) void writeOnThread()
{
    afterThread = 1;
}

__attribute__((noinline)) int readOnTimer()
{
    return afterThread;
}

__attribute__((noinline)) void writeBeforeSignal()
{
    afterSignal = 2;
}

__attribute__((noinline)) int readAfterUnreceivedSignal()
{
    return afterSignal;
}

class Source : public QObject
{
    Q_OBJECT
signals:
    void happened();
};

// Runs the main thread's event loop until a timer slot has read after the flag was set, or 10 s went by.
int readOnMainLoop(int (*read)())
{
    QEventLoop loop;
    int seen = -1;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (written.load(std::memory_order_relaxed)) {
            seen = read();
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return seen;
}

TEST(PlantedRaces, ThreadAgainstTimerSlot)
{
    written = false;
    std::thread writer([]() {
        writeOnThread();
        written.store(true, std::memory_order_relaxed);
    });
    const int seen = readOnMainLoop(&readOnTimer);
    writer.join();
    EXPECT_EQ(seen, 1);
}

TEST(PlantedRaces, WriteBeforeASignalNobodyReceives)
{
    written = false;
    Source source;
    std::thread writer([&source]() {
        writeBeforeSignal();
        emit source.happened();
        written.store(true, std::memory_order_relaxed);
    });
    const int seen = readOnMainLoop(&readAfterUnreceivedSignal);
    writer.join();
    EXPECT_EQ(seen, 2);
}

} // namespace tsanplanted

#include "TsanPlantedRaces.moc"
