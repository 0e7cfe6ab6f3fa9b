/*
 * Checks how MultiCollector merges the reports of several collectors into one pair of signals and
 * passes commands on to them. The fixture builds fake children, hands them over to the
 * MultiCollector and keeps plain pointers, through which the tests play the children's reports.
 * Spies on the merged signals then show which reports came through and with what time, and a
 * shared log shows the order of commands and deletions. The last test puts one child on a worker
 * thread.
 */
#include "ArchiveFakes.h"

#include "core/archive/MultiCollector.h"

#include <QSignalSpy>

#include <memory>

#include <gtest/gtest.h>

using archivetest::CallLog;
using archivetest::FakeCollector;
using qel::archive::core::CollectorSignals;
using qel::archive::core::MultiCollector;

namespace {

// Times are a fixed base plus a few seconds, so at(1) is earlier than at(2) and no result depends
// on the clock.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1600000000 + seconds, Qt::UTC);
}

class MultiCollectorTest : public ::testing::Test
{
protected:
    // Has to run before a test touches m_multi or the spies, which are null until then. Children
    // are named from 'A' upwards, so build(3) gives A, B and C in the log.
    void build(int count)
    {
        std::vector<std::unique_ptr<qel::archive::core::Collector>> children;
        for (int i = 0; i < count; ++i) {
            auto child = std::make_unique<FakeCollector>(std::string(1, static_cast<char>('A' + i)), m_log);
            // The plain pointer is taken before the move, which leaves child null. It is valid
            // only as long as m_multi keeps the children.
            m_children.push_back(child.get());
            children.push_back(std::move(child));
        }
        m_multi = std::make_unique<MultiCollector>(std::move(children));
        m_collecting = std::make_unique<QSignalSpy>(m_multi->collectorSignals().get(), &CollectorSignals::collecting);
        m_stopped = std::make_unique<QSignalSpy>(m_multi->collectorSignals().get(), &CollectorSignals::stopped);
    }

    static QDateTime time(const QSignalSpy& spy, int index) { return spy.at(index).at(0).toDateTime(); }

    // Declared first and so destroyed last: the children write to the log even while they are
    // being deleted.
    CallLog m_log;
    std::vector<FakeCollector*> m_children;
    std::unique_ptr<MultiCollector> m_multi;
    std::unique_ptr<QSignalSpy> m_collecting;
    std::unique_ptr<QSignalSpy> m_stopped;
};

// With two children the number collecting goes 1, 2, 1, 0. Only the step up from 0 and the step
// down to 0 are reported, with the times 1 and 4.
TEST_F(MultiCollectorTest, CollectsFromFirstStartUntilLastStop)
{
    build(2);
    m_children[0]->reportCollecting(at(1));
    m_children[1]->reportCollecting(at(2));
    ASSERT_EQ(m_collecting->count(), 1);
    EXPECT_EQ(time(*m_collecting, 0), at(1));

    m_children[0]->reportStopped(at(3));
    EXPECT_EQ(m_stopped->count(), 0);
    m_children[1]->reportStopped(at(4));
    ASSERT_EQ(m_stopped->count(), 1);
    EXPECT_EQ(time(*m_stopped, 0), at(4));

    // A new round starts from zero again.
    m_children[1]->reportCollecting(at(5));
    ASSERT_EQ(m_collecting->count(), 2);
    EXPECT_EQ(time(*m_collecting, 1), at(5));
}

TEST_F(MultiCollectorTest, StopsAtTheLatestTimeAnyChildReportedInItsStop)
{
    build(2);
    m_children[0]->reportCollecting(at(1));
    m_children[1]->reportCollecting(at(2));
    // The one that had data last is not the last to report its end.
    m_children[1]->reportStopped(at(9));
    // The period closes with this report of 6, yet the merged stop carries 9, the larger of the
    // two.
    m_children[0]->reportStopped(at(6));
    ASSERT_EQ(m_stopped->count(), 1);
    EXPECT_EQ(time(*m_stopped, 0), at(9));

    // A new period starts from nothing again.
    m_children[0]->reportCollecting(at(10));
    m_children[0]->reportStopped(at(11));
    ASSERT_EQ(m_stopped->count(), 2);
    EXPECT_EQ(time(*m_stopped, 1), at(11));
}

// With no period open there is nothing to merge, so each stop comes through with its own time.
TEST_F(MultiCollectorTest, StopWhileNothingCollectsIsPassedOn)
{
    build(2);
    m_children[0]->reportStopped(at(1));
    m_children[1]->reportStopped(at(2));
    ASSERT_EQ(m_stopped->count(), 2);
    EXPECT_EQ(time(*m_stopped, 0), at(1));
    EXPECT_EQ(time(*m_stopped, 1), at(2));
    EXPECT_EQ(m_collecting->count(), 0);
}

TEST_F(MultiCollectorTest, WithoutChildrenNeverReports)
{
    build(0);
    m_multi->collect();
    m_multi->stop();
    // Lets queued reports arrive before the counts are read; otherwise a late one would go
    // unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_collecting->count(), 0);
    EXPECT_EQ(m_stopped->count(), 0);
}

TEST_F(MultiCollectorTest, CommandsAndDeletionGoToChildrenInOrder)
{
    build(3);
    m_multi->collect();
    m_multi->stop();
    // Destroys the children too, so m_children dangles from here on and only the log may be read.
    m_multi.reset();
    EXPECT_EQ(m_log.entries(), (std::vector<std::string>{"A collect", "B collect", "C collect", "A stop", "B stop",
                                                         "C stop", "A deleted", "B deleted", "C deleted"}));
}

TEST_F(MultiCollectorTest, ChildOnAnotherThreadReportsQueued)
{
    QThread worker;
    std::vector<std::unique_ptr<qel::archive::core::Collector>> children;
    auto child = std::make_unique<FakeCollector>("W", m_log, true);
    FakeCollector* remote = child.get();
    children.push_back(std::move(child));
    MultiCollector multi(std::move(children));
    QSignalSpy collecting(multi.collectorSignals().get(), &CollectorSignals::collecting);
    QThread* receivedOn = nullptr;
    // Connected without a receiver object, the lambda runs in whichever thread emits the merged
    // signal, and that is what the test wants to know.
    QObject::connect(multi.collectorSignals().get(), &CollectorSignals::collecting,
                     [&receivedOn] { receivedOn = QThread::currentThread(); });

    // Ends the worker before the child goes, also when an assertion leaves early.
    const std::unique_ptr<QThread, void (*)(QThread*)> ending(&worker, [](QThread* t) {
        t->quit();
        t->wait();
    });
    // The move comes before the queued call, so collect() runs in the worker's event loop and not
    // in the test thread.
    remote->moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(remote, [remote] { remote->collect(); }, Qt::QueuedConnection);
    ASSERT_TRUE(collecting.wait(5000));
    // The command ran on the worker, but the merged signal was emitted in the test thread, so the
    // child's report crossed threads in between.
    EXPECT_EQ(receivedOn, QThread::currentThread());
    EXPECT_EQ(m_log.threads().front(), &worker);
}

} // namespace
