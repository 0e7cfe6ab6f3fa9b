// Hand-overs that Qt orders inside its own code, which the ThreadSanitizer build of the tests must see as ordered
// (TsanQtEvents.cpp): each case reports a race under that build when its mark is missing. Relaxed flags say when the
// other thread is done; they order nothing for the checker.

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tsanmarkstest {

namespace {

class Source : public QObject
{
    Q_OBJECT
signals:
    void said(const QString& text);
};

// Set when the thread that made it has ended, after Qt's end of that thread.
struct EndOfThread
{
    ~EndOfThread()
    {
        if (ended != nullptr) {
            ended->store(true, std::memory_order_relaxed);
        }
    }
    std::atomic<bool>* ended = nullptr;
};

thread_local EndOfThread endOfThread;

// Counts its end in a plain int.
struct Witness
{
    explicit Witness(int* ends)
        : ends(ends)
    {
    }
    ~Witness()
    {
        ++*ends;
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    int* ends;
};

// On its own thread, at its end: reads what the thread that asked for that end wrote before asking.
class Reader : public QObject
{
public:
    Reader(const int* written, int* seen, std::atomic<bool>* ended)
        : written(written)
        , seen(seen)
        , ended(ended)
    {
    }
    ~Reader() override
    {
        *seen = *written;
        ended->store(true, std::memory_order_relaxed);
    }

    const int* written;
    int* seen;
    std::atomic<bool>* ended;
};

// A thread that makes a text of its own, emits it and lets go of its copy, then sets the flag.
std::thread sayAndLetGo(Source& source, int number, std::atomic<bool>& letGo)
{
    return std::thread([&source, number, &letGo]() {
        QString text = QString::number(number).repeated(4);
        emit source.said(text);
        text = QString();
        letGo.store(true, std::memory_order_relaxed);
    });
}

} // namespace

// The sender lets go of its copy of the text before the call is delivered, so Qt's copy in the queued call is the
// last: Qt frees the text after the slot, in its own code, ordered after the sender's release of the count.
TEST(TsanMarks, AQueuedTextIsFreedAfterItsSenderLetGoOfIt)
{
    Source source;
    QObject receiver;
    int seen = -1;
    // The slot only reads the text: a copy of it in the tests' own code would order the two threads by itself.
    QObject::connect(
        &source, &Source::said, &receiver, [&seen](const QString& text) { seen = text.size(); },
        Qt::QueuedConnection);
    std::atomic<bool> letGo{false};
    std::thread sender = sayAndLetGo(source, 1234567, letGo);
    const bool sent = testsupport::spinUntil(letGo);
    QCoreApplication::sendPostedEvents(&receiver);
    sender.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(seen, 28);
}

// A queued call still waiting when its receiver is destroyed is destroyed with it, in Qt's code, which frees the text
// there, after the sender let go of its own copy.
TEST(TsanMarks, AQueuedTextNeverDeliveredIsFreedAfterItsSenderLetGoOfIt)
{
    Source source;
    auto receiver = std::make_unique<QObject>();
    int seen = -1;
    QObject::connect(
        &source, &Source::said, receiver.get(), [&seen](const QString& text) { seen = text.size(); },
        Qt::QueuedConnection);
    std::atomic<bool> letGo{false};
    std::thread sender = sayAndLetGo(source, 7654321, letGo);
    const bool sent = testsupport::spinUntil(letGo);
    // The call is still posted: the receiver's end takes it away undelivered.
    receiver.reset();
    sender.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(seen, -1);
}

// An object of another thread deleted later is deleted there, after what the thread that asked for it did before.
TEST(TsanMarks, ADeletionAskedOfAnotherThreadComesAfterWhatTheAskerDidBefore)
{
    QThread thread;
    thread.start();
    int written = 0;
    int seen = 0;
    std::atomic<bool> ended{false};
    auto* reader = new Reader(&written, &seen, &ended);
    reader->moveToThread(&thread);
    written = 42;
    reader->deleteLater();
    const bool deleted = testsupport::spinUntil(ended);
    thread.quit();
    ASSERT_TRUE(thread.wait());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(seen, 42);
}

// A single-shot call still pending when its thread ends is destroyed with that thread's event dispatcher, after the
// thread gave up its event loop; Qt counts the thread as finished only after that, so a wait for it sees what the
// destruction did.
TEST(TsanMarks, APendingCallDestroyedAtItsThreadsEndComesBeforeTheWaitForIt)
{
    QThread thread;
    thread.start();
    QObject onThread;
    onThread.moveToThread(&thread);
    int ends = 0;
    // Set after Qt's end of the thread, which orders nothing after it: kept off this frame, whose place later calls
    // take again.
    static std::atomic<bool> ended;
    ended.store(false, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        &onThread,
        [&ends]() {
            endOfThread.ended = &ended;
            auto witness = std::make_shared<Witness>(&ends);
            // An hour: it never fires here.
            QTimer::singleShot(3600 * 1000, [witness]() { ++*witness->ends; });
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    // The thread is gone before the wait, which then does not block (a blocked wait is ordered by the checker's own
    // view of Qt's wait condition).
    ASSERT_TRUE(testsupport::spinUntil(ended));
    ASSERT_TRUE(thread.wait());
    EXPECT_EQ(ends, 1);
}

} // namespace tsanmarkstest

#include "TsanMarksTest.moc"
