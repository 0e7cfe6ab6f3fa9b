/*
 * Checks when TaskManagerImpl starts tasks, how it spaces and skips runs, and how it shuts down
 * while a run is in progress. Each test adds ProbeTask objects to a manager; their runs happen on
 * pool threads and record themselves in a Probe, which the test thread polls. Polling goes through
 * QTest::qWaitFor, which keeps the event loop turning so that timers and notices on the test
 * thread are still delivered. A configurable length for an hour lets periods pass in milliseconds.
 * Blocking runs hold their place until Probe::release(), which makes overlap, removal and
 * destruction repeatable.
 */
#include "ArchiveDbTestSupport.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/tasks/TaskManagerImpl.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace task_manager_impl_test {

using appkit::logger::SeverityLevel;
using qel::archive::tasks::Task;
using qel::archive::tasks::TaskManagerImpl;
using testsupport::Dialect;
using namespace std::chrono_literals;

// What the runs of the test tasks did, shared with the pool threads.
struct Probe
{
    // A run appends to starts and startMs under one hold of this mutex, so a test that has seen
    // startCount() reach n can read the first n entries of both.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<QString, std::string>> starts; // task id, session name
    // Milliseconds on the probe's clock, at the same index as the run's entry in starts.
    std::vector<qint64> startMs;
    int finished = 0;
    // Stays true once set, so later runs of a blocking task pass straight through.
    bool released = false;
    QElapsedTimer clock;

    Probe()
    {
        clock.start();
    }
    int startCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(starts.size());
    }
    int finishedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a run cannot check the flag, miss the change and then sleep
        // through the notification.
        released = true;
        changed.notify_all();
    }
};

enum class Behaviour
{
    Return,
    // Holds the run open until Probe::release(), or for 20 s at most.
    Block,
    Throw
};

class ProbeTask : public Task
{
public:
    ProbeTask(QString id, std::chrono::hours period, Probe& probe, Behaviour behaviour = Behaviour::Return)
        : taskId(std::move(id))
        , taskPeriod(period)
        , probe(probe)
        , behaviour(behaviour)
    {
    }
    const QString& id() const override
    {
        return taskId;
    }
    std::chrono::hours period() const override
    {
        return taskPeriod;
    }
    // Records the start before acting on the behaviour, so a test can see that a run has begun
    // while it is still blocked.
    void run(qel::archive::db::ArchiveDbSession& session) override
    {
        std::unique_lock<std::mutex> lock(probe.mutex);
        probe.starts.emplace_back(taskId, session.name());
        probe.startMs.push_back(probe.clock.elapsed());
        probe.changed.notify_all();
        if (behaviour == Behaviour::Block) {
            // Waiting gives up the mutex, so startCount() and release() work meanwhile. The 20 s
            // limit lets the run end even if a failed assertion left the test before it released
            // the probe.
            probe.changed.wait_for(lock, 20s, [this]() { return probe.released; });
        }
        // Counted before the throw below, so a failing run counts as finished too.
        ++probe.finished;
        probe.changed.notify_all();
        if (behaviour == Behaviour::Throw) {
            throw std::runtime_error("boom");
        }
    }

private:
    QString taskId;
    std::chrono::hours taskPeriod;
    // Held by reference, so the probe has to outlive every run of the task.
    Probe& probe;
    Behaviour behaviour;
};

class TaskManagerImplTest : public ::testing::Test, public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(Dialect::Sqlite);
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
    // Builds a manager with a scaled clock: with an hour of 150 ms, a task with a period of 1 h is
    // due every 150 ms. The default longest interval is the largest 32-bit signed integer, and
    // soonestAgain is the least spacing between a run and one asked for through runNow.
    std::unique_ptr<TaskManagerImpl> makeManager(std::chrono::milliseconds hour,
                                                 std::chrono::milliseconds longest = 2147483647ms,
                                                 std::chrono::milliseconds soonestAgain = 10s)
    {
        TaskManagerImpl::Timing timing;
        timing.hour = hour;
        timing.longestInterval = longest;
        timing.soonestAgain = soonestAgain;
        return std::make_unique<TaskManagerImpl>(&manager(), timing);
    }
    bool waitForLog(SeverityLevel severity, const std::string& text, int count = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&]() { return log.count(severity, text) >= count; }, timeoutMs);
    }

    // A fixture member, so it is destroyed after the manager that a test body holds as a local,
    // and with it after the runs that manager waits for.
    Probe probe;
};

TEST_F(TaskManagerImplTest, FirstRunAtOnceNextOnePeriodAfterTheStart)
{
    auto tasks = makeManager(3000ms);
    // The run is handed to the pool in add; the session it then waits for is not part of the schedule.
    const qint64 added = probe.clock.elapsed();
    // The blocking run makes the two ways of counting the period differ: from the start of the run
    // or from its end.
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe, Behaviour::Block));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 1; }, 5000));
    // The first run takes two thirds of the period; counted from its end the next start would come at
    // 5000 ms or later, counted from its start at 3000 ms. A third of the period is left for a loaded machine to
    // release the run before the next tick.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.clock.elapsed() - probe.startMs[0] >= 2000; }, 5000));
    probe.release();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 2; }, 10000)) << log.dump();
    const qint64 gap = probe.startMs[1] - added;
    // A coarse timer may fire a few per cent early; the second run's session adds its connection time.
    EXPECT_GE(gap, 2800);
    // Stays under the 5000 ms that a period counted from the end of the run would give: 2000 ms of
    // running plus 3000 ms of period.
    EXPECT_LT(gap, 4750);
    EXPECT_EQ(probe.starts[0].second, "VideoCleanerTask");
    EXPECT_TRUE(waitForLog(SeverityLevel::DEBUG, "VideoCleanerTask task completed")) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, ""), 0) << log.dump();
}

// A recorder that cannot write asks for the video task at once, from its own thread, as often as its writes fail.
TEST_F(TaskManagerImplTest, AskedRunStartsAtOnceAndRequestsCloseTogetherMakeOneRunSpacedFromTheLast)
{
    // The hour is a real one here, so no periodic tick falls into the test: after the first run,
    // only runNow can start another.
    auto tasks = makeManager(1h, 2147483647ms, 1500ms);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.finishedCount() == 1; }, 5000)) << log.dump();
    // Far enough from the first run: at once.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.clock.elapsed() - probe.startMs[0] >= 1600; }, 5000));
    const qint64 asked = probe.clock.elapsed();
    // Asks from a thread other than the manager's own, and joins it so that the request has been
    // made before the wait begins.
    std::thread([&tasks]() { tasks->runNow("VideoCleanerTask"); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.finishedCount() == 2; }, 5000)) << log.dump();
    EXPECT_LT(probe.startMs[1] - asked, 1000);
    // Three more right after it make one run, no sooner than the spacing after the last start.
    for (int i = 0; i < 3; ++i) {
        tasks->runNow("VideoCleanerTask");
    }
    tasks->runNow("NoSuchTask");
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.finishedCount() == 3; }, 5000)) << log.dump();
    // The spacing is 1500 ms; 100 ms are allowed for a timer that fires early.
    EXPECT_GE(probe.startMs[2] - probe.startMs[1], 1400);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, ""), 0) << log.dump();
}

TEST_F(TaskManagerImplTest, OverlappingTickIsSkippedAndTheTaskStaysScheduled)
{
    auto tasks = makeManager(150ms);
    tasks->add(std::make_unique<ProbeTask>("DatabaseCleanerTask", 1h, probe, Behaviour::Block));
    // Waits for two skipped ticks, not one, to show that a skip does not end the schedule. The
    // start count must still be 1 after them.
    ASSERT_TRUE(waitForLog(SeverityLevel::ERROR, "Previous task execution is not completed", 2)) << log.dump();
    EXPECT_EQ(probe.startCount(), 1);
    probe.release();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() >= 2; }, 5000)) << log.dump();
}

TEST_F(TaskManagerImplTest, ThrowingRunIsLoggedAndRunsAgain)
{
    auto tasks = makeManager(150ms);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe, Behaviour::Throw));
    ASSERT_TRUE(waitForLog(SeverityLevel::ERROR, "VideoCleanerTask failed: boom")) << log.dump();
    // A run that throws gets the completion notice as well as the error, and the next wait shows
    // that the schedule goes on.
    ASSERT_TRUE(waitForLog(SeverityLevel::DEBUG, "VideoCleanerTask task completed")) << log.dump();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() >= 2; }, 5000)) << log.dump();
}

TEST_F(TaskManagerImplTest, TwoTasksStartAtOnceEachWithASessionOfItsName)
{
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe));
    tasks->add(std::make_unique<ProbeTask>("DatabaseCleanerTask", 1h, probe));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.finishedCount() == 2; }, 10000)) << log.dump();
    // Both runs have finished and the next ones are an hour away, so starts can be walked without
    // the lock.
    for (const auto& [id, session] : probe.starts) {
        EXPECT_EQ(id.toStdString(), session);
    }
}

TEST_F(TaskManagerImplTest, PeriodBeyondOneTimerIntervalIsReachedPieceByPiece)
{
    // 2 h of 100 ms each through intervals of at most 30 ms.
    auto tasks = makeManager(100ms, 30ms);
    const qint64 added = probe.clock.elapsed();
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 2h, probe));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 2; }, 5000)) << log.dump();
    // The period is 2 x 100 = 200 ms, which takes at least seven intervals of up to 30 ms; 15 ms
    // are allowed for early timers. A manager that ran the task after the first interval would
    // start it at about 30 ms.
    EXPECT_GE(probe.startMs[1] - added, 185);
}

TEST_F(TaskManagerImplTest, DuplicateIdAndNonPositivePeriodAreRefused)
{
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe));
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe));
    // A period of zero is refused like a negative one; only periods above zero can be scheduled.
    tasks->add(std::make_unique<ProbeTask>("DatabaseCleanerTask", 0h, probe));
    tasks->add(std::make_unique<ProbeTask>("Other", -1h, probe));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "VideoCleanerTask not added"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DatabaseCleanerTask not added"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Other not added"), 1) << log.dump();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.finishedCount() == 1; }, 10000));
    ASSERT_TRUE(waitForLog(SeverityLevel::DEBUG, " task completed"));
    // One timer and one observer: those of the task that was stored.
    EXPECT_EQ(tasks->findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(tasks->findChildren<QFutureWatcher<void>*>().size(), 1);
    // Removing an id that is not stored must leave the stored task and its timer alone.
    tasks->remove("Never added");
    EXPECT_EQ(tasks->findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(probe.startCount(), 1);
}

TEST_F(TaskManagerImplTest, RemoveWaitsForTheRunAndLeavesNothingBehind)
{
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe, Behaviour::Block));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 1; }, 5000));
    std::atomic<bool> removing{false};
    // remove() blocks the test thread until the run ends, so the release has to come from another
    // thread. The flag holds it back until the call is about to be made.
    std::thread releaser([&]() {
        while (!removing) {
            std::this_thread::yield();
        }
        probe.release();
    });
    removing = true;
    tasks->remove("VideoCleanerTask");
    // Checked with no wait in between: the run must already be over when remove() returns.
    EXPECT_EQ(probe.finishedCount(), 1);
    releaser.join();
    EXPECT_TRUE(tasks->findChildren<QTimer*>().isEmpty());
    EXPECT_TRUE(tasks->findChildren<QFutureWatcher<void>*>().isEmpty());
    // No late notice for the removed task.
    QTest::qWait(0);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, " task completed"), 0) << log.dump();
}

TEST_F(TaskManagerImplTest, DestructionWaitsForTheRun)
{
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe, Behaviour::Block));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 1; }, 5000));
    // Ties the release to the manager's own stop message, so the run is still blocked when
    // destruction begins and there is something to wait for.
    log.setListener([&](const testsupport::LogRecord& record) {
        if (record.message == "Stopping TaskManager and tasks") {
            std::thread([&]() { probe.release(); }).detach();
        }
    });
    tasks.reset();
    log.setListener({});
    EXPECT_EQ(probe.finishedCount(), 1);
}

TEST_F(TaskManagerImplTest, DestructionSkipsARunStillWaitingInThePool)
{
    // One pool thread: the second task's first run waits in the queue behind the first task's run.
    QThreadPool* const pool = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, so its size is remembered here and put back
    // after the manager is gone.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe, Behaviour::Block));
    tasks->add(std::make_unique<ProbeTask>("DatabaseCleanerTask", 1h, probe));
    // With a single thread, one start means that the first task holds the pool and the second is
    // still queued.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return probe.startCount() == 1; }, 5000));
    log.setListener([&](const testsupport::LogRecord& record) {
        if (record.message == "Stopping TaskManager and tasks") {
            std::thread([&]() { probe.release(); }).detach();
        }
    });
    // Must wait for the running task yet drop the queued one, which would otherwise get the thread
    // as soon as the first run ends.
    tasks.reset();
    log.setListener({});
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(probe.finishedCount(), 1);
    ASSERT_EQ(probe.startCount(), 1);
    EXPECT_EQ(probe.starts[0].first, "VideoCleanerTask");
}

TEST_F(TaskManagerImplTest, UnreachableDatabaseIsLoggedThenCompleted)
{
    // A file in a folder that does not exist never opens.
    qel::archive::db::tests::writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(),
                                       qel::archive::db::tests::settingsText(Dialect::Sqlite, "missing/archive.db"));
    auto tasks = makeManager(1h);
    tasks->add(std::make_unique<ProbeTask>("VideoCleanerTask", 1h, probe));
    // The completion notice comes even when the run could not connect, and it comes last, so once
    // it is there the error must be in the log as well.
    ASSERT_TRUE(waitForLog(SeverityLevel::DEBUG, "VideoCleanerTask task completed", 1, 20000)) << log.dump();
    const auto lines = log.lines();
    const auto error = std::find(lines.begin(), lines.end(), "ERROR Can't connect to DB for task VideoCleanerTask");
    const auto done = std::find(lines.begin(), lines.end(), "DEBUG VideoCleanerTask task completed");
    ASSERT_NE(error, lines.end()) << log.dump();
    // Both iterators point into the same copy of the log, so comparing them compares the order in
    // which the lines were written.
    EXPECT_LT(error, done);
    // Without a connection the task's run() is not called at all.
    EXPECT_EQ(probe.startCount(), 0);
}

} // namespace task_manager_impl_test
