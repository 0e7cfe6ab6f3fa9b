/*
 * Checks that the threaded wrappers run a collector or a player on another thread and hand its
 * signals back on the thread that made the wrapper. The collector wrapper borrows a worker that
 * the test owns, starts and ends, while the player wrapper is given no thread and has the player
 * running on one of its own. The fakes note each call and its thread in a CallLog, and the
 * QSignalSpy objects both count the relayed signals and run the event loop that delivers them. A
 * test therefore waits on a spy before it reads the log, unless it has ended the thread or dropped
 * the wrapper first.
 */
#include "ArchiveFakes.h"

#include "core/archive/ThreadedCollector.h"
#include "core/archive/ThreadedPlayer.h"

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using archivetest::CallLog;
using archivetest::FakeCollector;
using archivetest::FakePlayer;
using qel::archive::core::CollectorSignals;
using qel::archive::core::PlayerSignals;
using qel::archive::core::PlayerState;
using qel::archive::core::QObjectCollector;
using qel::archive::core::ThreadedCollector;
using qel::archive::core::ThreadedPlayer;

namespace {

// Limit in milliseconds for one wait. waitFor starts it anew after each signal, so a wait for 2
// signals can take nearly 10 seconds before it fails.
constexpr int timeoutMs = 5000;

// Waits until spy holds count signals.
bool waitFor(QSignalSpy& spy, int count)
{
    // The count is checked before waiting because QSignalSpy::wait only answers to a new signal:
    // one that is already counted would otherwise let the wait run into its timeout.
    while (spy.count() < count)
        if (!spy.wait(timeoutMs))
            return false;
    return true;
}

class ThreadedCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<FakeCollector>("C", m_log, true);
        // Taken before the move hands over ownership; the pointer dangles once m_wrapper is reset.
        m_fake = fake.get();
        m_wrapper = std::make_unique<ThreadedCollector>(std::move(fake), m_worker);
        m_collecting = std::make_unique<QSignalSpy>(m_wrapper->collectorSignals().get(), &CollectorSignals::collecting);
        m_stopped = std::make_unique<QSignalSpy>(m_wrapper->collectorSignals().get(), &CollectorSignals::stopped);
        // Without a context object the lambda runs directly on the thread that emits, so what it
        // records is the thread on which the wrapper relays the signal.
        QObject::connect(m_wrapper->collectorSignals().get(), &CollectorSignals::stopped,
                         [this] { m_reportThreads.push_back(QThread::currentThread()); });
    }

    void TearDown() override
    {
        // As the owner must: stop, end the worker, then drop the wrapper.
        m_worker.quit();
        // QThread must not be destroyed while it runs, so this wait is needed before the fixture
        // goes. On a worker that was never started or has already ended it returns at once.
        m_worker.wait();
        m_wrapper.reset();
    }

    // Declared before the wrapper and so destroyed after it, because the fake still writes an
    // entry when it is deleted.
    CallLog m_log;
    QThread m_worker;
    FakeCollector* m_fake = nullptr;
    std::unique_ptr<ThreadedCollector> m_wrapper;
    std::unique_ptr<QSignalSpy> m_collecting;
    std::unique_ptr<QSignalSpy> m_stopped;
    std::vector<QThread*> m_reportThreads;
};

TEST_F(ThreadedCollectorTest, CommandsRunInOrderOnTheWorkerAndReportBack)
{
    EXPECT_EQ(m_fake->thread(), &m_worker);
    m_worker.start();
    m_wrapper->collect();
    m_wrapper->stop();
    m_wrapper->collect();
    m_wrapper->stop();

    // The second stopped is the last report of the four commands, so once it has arrived the log
    // and the other spy are complete as well.
    ASSERT_TRUE(waitFor(*m_stopped, 2));
    EXPECT_EQ(m_collecting->count(), 2);
    EXPECT_EQ(m_log.entries(), (std::vector<std::string>{"C collect", "C stop", "C collect", "C stop"}));
    for (QThread* thread : m_log.threads())
        EXPECT_EQ(thread, &m_worker);
    for (QThread* thread : m_reportThreads)
        EXPECT_EQ(thread, QThread::currentThread());
    // The times the collector reported come through unchanged, in order.
    EXPECT_LT(m_collecting->at(0).at(0).toDateTime(), m_stopped->at(0).at(0).toDateTime());
    // With the check above this gives first collecting < first stopped < second collecting.
    EXPECT_LT(m_stopped->at(0).at(0).toDateTime(), m_collecting->at(1).at(0).toDateTime());
}

TEST_F(ThreadedCollectorTest, CommandBeforeTheWorkerRunsTakesEffectOnceItStarts)
{
    m_wrapper->collect();
    // Runs this thread's events only. A call that had been queued here by mistake, instead of for
    // the worker, would now show up in the log.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_log.entries().empty());

    m_worker.start();
    ASSERT_TRUE(waitFor(*m_collecting, 1));
    EXPECT_EQ(m_log.entries(), (std::vector<std::string>{"C collect"}));
}

TEST_F(ThreadedCollectorTest, CommandsReturnAtOnce)
{
    m_worker.start();
    m_wrapper->collect();
    // Nothing reported yet: the answer only arrives through this thread's event loop.
    EXPECT_EQ(m_collecting->count(), 0);
    ASSERT_TRUE(waitFor(*m_collecting, 1));
}

// As the owner must: the worker ends first; the calls still queued for it go with the wrapper, unrun.
TEST_F(ThreadedCollectorTest, CallsPendingWhenTheWrapperGoesNeverRun)
{
    m_worker.start();
    // Queues 400 calls so that some are likely to be pending when the loop ends. The checks below
    // hold for whatever number has run, even none.
    for (int i = 0; i < 200; ++i) {
        m_wrapper->collect();
        m_wrapper->stop();
    }
    m_worker.quit();
    ASSERT_TRUE(m_worker.wait(timeoutMs));
    m_wrapper.reset();
    // Reports queued for this thread went with the wrapper's holder.
    QCoreApplication::processEvents();

    const auto entries = m_log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "C deleted");
    // Leaves out the last entry, the deletion. If three calls ran, the log is collect, stop,
    // collect, deleted and i goes from 0 to 2. Writing i + 1 < size() avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
        EXPECT_EQ(entries[i], i % 2 == 0 ? "C collect" : "C stop") << i;
}

// The owner may drop a running wrapper: calls already queued run first, then
// stop, then the deletion, all on the worker, which keeps running.
TEST_F(ThreadedCollectorTest, DestroyingARunningWrapperStopsAndDeletesOnTheWorker)
{
    m_worker.start();
    constexpr int queued = 100;
    for (int i = 0; i < queued; ++i)
        m_wrapper->collect();
    // The log is read right after this without another wait, so the reset may return only when the
    // worker has finished the queued calls, the stop and the deletion.
    m_wrapper.reset();

    std::vector<std::string> expected(queued, "C collect");
    expected.push_back("C stop");
    expected.push_back("C deleted");
    EXPECT_EQ(m_log.entries(), expected);
    for (QThread* thread : m_log.threads())
        EXPECT_EQ(thread, &m_worker);
    EXPECT_TRUE(m_worker.isRunning());
}

// Busy while collecting: a timer on its thread fires until stop(); the third
// tick reports collecting, so the owner knows it is busy.
class BusyCollector : public QObjectCollector
{
public:
    // The signals and the timer are children of the collector, so they move along when it is moved
    // to the worker. A QTimer can only be started and stopped on its own thread.
    explicit BusyCollector(CallLog& log)
        : m_log(log)
        , m_signals(new CollectorSignals(this))
        , m_timer(new QTimer(this))
    {
        m_timer->setInterval(1);
        // Tests for exactly 3 and never resets the counter, so collecting is reported once in the
        // life of the object, however often it is started.
        connect(m_timer, &QTimer::timeout, this, [this] {
            if (++m_ticks == 3)
                emit m_signals->collecting(QDateTime::currentDateTimeUtc());
        });
    }

    // The timer, a child, still exists in the destructor body. If it is active here, the collector
    // was deleted without a stop on the way, and the log says so.
    ~BusyCollector() override { m_log.add(m_timer->isActive() ? "deleted while busy" : "deleted"); }

    void collect() override
    {
        m_log.add("collect");
        m_timer->start();
    }

    void stop() override
    {
        m_log.add("stop");
        m_timer->stop();
    }

    gsl::not_null<CollectorSignals*> collectorSignals() const override { return m_signals; }

private:
    CallLog& m_log;
    CollectorSignals* m_signals;
    QTimer* m_timer;
    int m_ticks = 0;
};

enum class DestroyedOn
{
    OwnerThread,
    WorkerThread,
};

// Also used as the suffix of the test names, where GoogleTest takes only letters, digits and
// underscores.
const char* name(DestroyedOn on)
{
    return on == DestroyedOn::OwnerThread ? "OnOwnerThread" : "OnWorkerThread";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// enum.
void PrintTo(DestroyedOn on, std::ostream* os)
{
    *os << name(on);
}

class ThreadedCollectorDestruction : public ::testing::TestWithParam<DestroyedOn>
{
protected:
    void TearDown() override
    {
        m_worker.quit();
        m_worker.wait();
        // Does nothing after a complete test, which has already dropped the wrapper; it matters
        // when an assertion ended the test early.
        m_wrapper.reset();
    }

    CallLog m_log;
    QThread m_worker;
    std::unique_ptr<ThreadedCollector> m_wrapper;
};

TEST_P(ThreadedCollectorDestruction, StopsTheBusyCollectorAndDeletesItOnItsThread)
{
    m_wrapper = std::make_unique<ThreadedCollector>(std::make_unique<BusyCollector>(m_log), m_worker);
    QSignalSpy collecting(m_wrapper->collectorSignals().get(), &CollectorSignals::collecting);
    m_worker.start();
    m_wrapper->collect();
    // The report comes with the third tick, which proves that the timer is running on the worker
    // before the wrapper is dropped.
    ASSERT_TRUE(waitFor(collecting, 1));

    if (GetParam() == DestroyedOn::OwnerThread) {
        m_wrapper.reset();
    } else {
        // On the collector's own thread the wrapper must not wait for that thread.
        QObject onWorker;
        onWorker.moveToThread(&m_worker);
        // The blocking call holds this thread until the reset is done, so the log is final when it
        // is read below. If the wrapper waited for the worker from within the worker, neither
        // thread would go on.
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &onWorker, [this] { m_wrapper.reset(); }, Qt::BlockingQueuedConnection));
    }

    EXPECT_EQ(m_log.entries(), (std::vector<std::string>{"collect", "stop", "deleted"}));
    for (QThread* thread : m_log.threads())
        EXPECT_EQ(thread, &m_worker);
    // The worker belongs to the owner and goes on.
    EXPECT_TRUE(m_worker.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedCollectorDestruction,
                         ::testing::Values(DestroyedOn::OwnerThread, DestroyedOn::WorkerThread),
                         [](const ::testing::TestParamInfo<DestroyedOn>& info) { return name(info.param); });

class ThreadedPlayerTest : public ::testing::Test
{
protected:
    // Called by each test itself, as the initial state differs. The spies sit on the wrapper's
    // signal holder, not on the fake's, so they count what was relayed.
    void build(PlayerState initial)
    {
        auto fake = std::make_unique<FakePlayer>(initial, m_log);
        m_fake = fake.get();
        m_wrapper = std::make_unique<ThreadedPlayer>(std::move(fake));
        PlayerSignals* holder = m_wrapper->playerSignals().get();
        m_playing = std::make_unique<QSignalSpy>(holder, &PlayerSignals::playing);
        m_paused = std::make_unique<QSignalSpy>(holder, &PlayerSignals::paused);
        m_stopped = std::make_unique<QSignalSpy>(holder, &PlayerSignals::stopped);
    }

    CallLog m_log;
    FakePlayer* m_fake = nullptr;
    std::unique_ptr<ThreadedPlayer> m_wrapper;
    std::unique_ptr<QSignalSpy> m_playing;
    std::unique_ptr<QSignalSpy> m_paused;
    std::unique_ptr<QSignalSpy> m_stopped;
};

TEST_F(ThreadedPlayerTest, AnswersTheWrappedStateBeforeAnySignal)
{
    build(PlayerState::PAUSED);
    // No event has been processed yet, so the answer has to come from the state the player had
    // when the wrapper was built.
    EXPECT_EQ(m_wrapper->state(), PlayerState::PAUSED);
}

TEST_F(ThreadedPlayerTest, RunsThePlayerOnItsOwnThread)
{
    build(PlayerState::STOPPED);
    EXPECT_NE(m_fake->thread(), QThread::currentThread());
    EXPECT_TRUE(m_fake->thread()->isRunning());
}

TEST_F(ThreadedPlayerTest, CommandsArriveInOrderWithTheirArguments)
{
    build(PlayerState::STOPPED);
    const QDateTime seekTo = QDateTime::fromSecsSinceEpoch(1650000000, Qt::UTC);
    QString device = QStringLiteral("device-1");
    m_wrapper->setCurrentDevice(device);
    // Changing the variable while the command may still be queued shows that the command carries
    // its own copy of the text.
    device = QStringLiteral("changed after the call");
    m_wrapper->seek(seekTo);
    m_wrapper->pause();
    m_wrapper->stop();
    m_wrapper->play();

    // play is the last command, so its signal means that the four before it have run too.
    ASSERT_TRUE(waitFor(*m_playing, 1));
    EXPECT_EQ(m_log.entries(), (std::vector<std::string>{"device device-1", "seek 2022-04-15T05:20:00Z", "pause",
                                                         "stop", "play"}));
    for (QThread* thread : m_log.threads())
        EXPECT_EQ(thread, m_fake->thread());
    EXPECT_EQ(m_paused->count(), 1);
    EXPECT_EQ(m_stopped->count(), 1);
}

TEST_F(ThreadedPlayerTest, CacheFollowsThePlayersSignalsNotItsCommands)
{
    build(PlayerState::STOPPED);
    std::vector<PlayerState> seenInRelays;
    QObject::connect(m_wrapper->playerSignals().get(), &PlayerSignals::playing,
                     [&] { seenInRelays.push_back(m_wrapper->state()); });
    QObject::connect(m_wrapper->playerSignals().get(), &PlayerSignals::paused,
                     [&] { seenInRelays.push_back(m_wrapper->state()); });

    m_wrapper->play();
    // The player may be playing already, but its signal cannot be relayed until this thread's
    // event loop runs, so the state is still the old one.
    EXPECT_EQ(m_wrapper->state(), PlayerState::STOPPED);
    ASSERT_TRUE(waitFor(*m_playing, 1));
    EXPECT_EQ(m_wrapper->state(), PlayerState::PLAYING);
    EXPECT_EQ(m_playing->at(0).at(0).toDateTime(), FakePlayer::reportTime(PlayerState::PLAYING));

    m_wrapper->pause();
    EXPECT_EQ(m_wrapper->state(), PlayerState::PLAYING);
    ASSERT_TRUE(waitFor(*m_paused, 1));
    EXPECT_EQ(m_wrapper->state(), PlayerState::PAUSED);

    m_wrapper->stop();
    ASSERT_TRUE(waitFor(*m_stopped, 1));
    EXPECT_EQ(m_wrapper->state(), PlayerState::STOPPED);
    // The cache is already set when the signal is passed on.
    EXPECT_EQ(seenInRelays, (std::vector<PlayerState>{PlayerState::PLAYING, PlayerState::PAUSED}));
}

TEST_F(ThreadedPlayerTest, SignalsArriveOnTheCreatingThread)
{
    build(PlayerState::STOPPED);
    QThread* receivedOn = nullptr;
    QObject::connect(m_wrapper->playerSignals().get(), &PlayerSignals::playing,
                     [&receivedOn] { receivedOn = QThread::currentThread(); });
    m_wrapper->play();
    ASSERT_TRUE(waitFor(*m_playing, 1));
    EXPECT_EQ(receivedOn, QThread::currentThread());
}

TEST_F(ThreadedPlayerTest, DestructionEndsTheThreadThenDeletesThePlayerHere)
{
    build(PlayerState::STOPPED);
    QThread* playerThread = m_fake->thread();
    // QSignalSpy records through a direct connection, so finished is counted on the ending thread
    // itself and can be checked after the reset without running events.
    QSignalSpy finished(playerThread, &QThread::finished);
    m_wrapper->play();
    ASSERT_TRUE(waitFor(*m_playing, 1));
    m_wrapper.reset();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(m_log.entries().back(), "deleted");
    // The player's thread has ended by then, so the deletion takes place on the thread that drops
    // the wrapper.
    EXPECT_EQ(m_log.threads().back(), QThread::currentThread());
}

TEST_F(ThreadedPlayerTest, DestructionWithCommandsPendingRunsNoneAfterThePlayerIsGone)
{
    build(PlayerState::STOPPED);
    for (int i = 0; i < 200; ++i) {
        m_wrapper->play();
        m_wrapper->seek(QDateTime::fromSecsSinceEpoch(1650000000 + i, Qt::UTC));
    }
    m_wrapper.reset();
    // The relays still queued for this thread went with the wrapper.
    QCoreApplication::processEvents();

    const auto entries = m_log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "deleted");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "deleted"), 1);
    // Whatever ran before the thread ended ran in order.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        // The commands were queued in pairs, so even positions hold play and odd ones seek. rfind
        // with position 0 looks only at the start of the entry and returns 0 when it begins with
        // "seek ".
        if (i % 2 == 0)
            EXPECT_EQ(entries[i], "play") << i;
        else
            EXPECT_EQ(entries[i].rfind("seek ", 0), 0u) << i;
    }
}

} // namespace
