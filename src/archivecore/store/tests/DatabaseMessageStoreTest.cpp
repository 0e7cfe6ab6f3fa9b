#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/store/FreedMemory.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TrimTrap.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace database_message_store_test {

using qel::archive::store::DatabaseMessageStore;

constexpr int waitMs = 5000;

// Notes every batch it is asked to write; records are posted to its thread as the real stores post them.
class BatchNotingStore : public DatabaseMessageStore
{
    Q_OBJECT

public:
    BatchNotingStore()
        : DatabaseMessageStore(7, nullptr)
    {
    }

    void post(int record)
    {
        QMetaObject::invokeMethod(this, [this, record]() { cache.push_back(record); }, Qt::QueuedConnection);
    }
    void start()
    {
        QMetaObject::invokeMethod(this, [this]() { startStore(); }, Qt::QueuedConnection);
    }
    void stop()
    {
        QMetaObject::invokeMethod(this, [this]() { stopStore(); }, Qt::QueuedConnection);
    }

    int currentCacheSize() const override { return static_cast<int>(cache.size()); }
    void flushStorage() override
    {
        {
            const std::lock_guard<std::mutex> guard(batchesMutex);
            batches.push_back(cache);
        }
        cache.clear();
        emit flushed();
    }

    std::vector<std::vector<int>> writtenBatches() const
    {
        const std::lock_guard<std::mutex> guard(batchesMutex);
        return batches;
    }

signals:
    void flushed();

private:
    std::vector<int> cache;
    mutable std::mutex batchesMutex;
    std::vector<std::vector<int>> batches;
};

// The store's flushes, counted on the test's thread, where the waits read the count: the store emits on its own
// thread. A flush may come before a wait starts, so the count is awaited instead of the next signal.
class FlushCounter
{
public:
    explicit FlushCounter(BatchNotingStore* store)
    {
        QObject::connect(store, &BatchNotingStore::flushed, &m_context, [this]() { ++m_count; });
    }

    int count() const
    {
        return m_count;
    }

private:
    QObject m_context;
    int m_count = 0;
};

bool waitForFlushes(const FlushCounter& flushed, int count)
{
    return QTest::qWaitFor([&flushed, count]() { return flushed.count() >= count; }, waitMs);
}

// The store on a thread of its own, as the service runs it.
class DatabaseMessageStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        thread.start();
        store = std::make_unique<BatchNotingStore>();
        store->moveToThread(&thread);
    }
    void TearDown() override
    {
        QObject* raw = store.release();
        QMetaObject::invokeMethod(raw, [raw]() { delete raw; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // The timer's state, read on the store's thread.
    bool timerActive()
    {
        bool active = true;
        QMetaObject::invokeMethod(
            store.get(), [this, &active]() { active = store->findChild<QTimer*>()->isActive(); },
            Qt::BlockingQueuedConnection);
        return active;
    }

    QThread thread;
    std::unique_ptr<BatchNotingStore> store;
};

TEST_F(DatabaseMessageStoreTest, FlushesEveryMinuteAndTheConstructorDoesNotStartTheTimer)
{
    EXPECT_EQ(DatabaseMessageStore::flushIntervalMs, 60000);
    EXPECT_EQ(store->cacheSize(), 100u);
    EXPECT_EQ(store->deviceIdInDb(), 7);
    QTimer* timer = store->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
}

TEST_F(DatabaseMessageStoreTest, StopWithoutStartStillWritesAnEmptyBatch)
{
    FlushCounter flushed(store.get());
    store->stop();
    ASSERT_TRUE(waitForFlushes(flushed, 1));
    EXPECT_EQ(store->writtenBatches(), (std::vector<std::vector<int>>{{}}));
}

TEST_F(DatabaseMessageStoreTest, RecordPostedBeforeStopIsInItsBatchAndOneAfterWaitsForTheNext)
{
    FlushCounter flushed(store.get());
    store->start();
    store->post(1);
    store->post(2);
    store->stop();
    store->post(3);
    ASSERT_TRUE(waitForFlushes(flushed, 1));
    store->stop();
    ASSERT_TRUE(waitForFlushes(flushed, 2));
    EXPECT_EQ(store->writtenBatches(), (std::vector<std::vector<int>>{{1, 2}, {3}}));
}

TEST_F(DatabaseMessageStoreTest, RunningTimerWritesEvenEmptyBatchesAndAStopEndsIt)
{
    QMetaObject::invokeMethod(store.get(), [this]() { store->setFlushInterval(50); }, Qt::BlockingQueuedConnection);
    FlushCounter flushed(store.get());
    store->start();
    store->post(4);
    ASSERT_TRUE(waitForFlushes(flushed, 2));
    store->stop();
    EXPECT_TRUE(QTest::qWaitFor([this]() { return !timerActive(); }, waitMs));
    const auto batches = store->writtenBatches();
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches.front(), std::vector<int>{4});
    EXPECT_EQ(batches[1], std::vector<int>{});
}

TEST_F(DatabaseMessageStoreTest, RestartGivesTheTimerItsFullIntervalAgain)
{
    constexpr int intervalMs = 300;
    QMetaObject::invokeMethod(store.get(), [this]() { store->setFlushInterval(intervalMs); },
                              Qt::BlockingQueuedConnection);
    FlushCounter flushed(store.get());
    store->start();
    store->stop();
    ASSERT_TRUE(waitForFlushes(flushed, 1));
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    store->start();
    ASSERT_TRUE(waitForFlushes(flushed, 2));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(sinceRestart.elapsed(), intervalMs * 9 / 10);
    EXPECT_EQ(flushed.count(), 2);
}

// At the end of an outage what waited is written and the sessions reconnect at once: the pages that frees go back at
// once, and what the catching up freed after that once more when it has settled; writers whose outages end together
// share both.
TEST(FreedMemory, TheEndOfAnOutageGivesBackAtOnceAndOnceMoreWhenItHasSettled)
{
    using qel::archive::store::FreedMemory;
    using appkit::logger::SeverityLevel;
    const std::string record = "Freed memory of large batches given back to the system";
    const int delayMs = static_cast<int>(FreedMemory::giveBackDelay.count());
    ASSERT_TRUE(QTest::qWaitFor([]() { return !FreedMemory::pending(); }, delayMs + waitMs));
    testsupport::LogCapture log;
    const std::chrono::milliseconds settle = 2 * FreedMemory::giveBackDelay;
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    for (int writer = 0; writer < 3; ++writer) {
        FreedMemory::noteOutageOver(settle);
    }
    const auto givenBack = [&]() { return log.count(SeverityLevel::DEBUG, record); };
    ASSERT_TRUE(QTest::qWaitFor([&]() { return givenBack() >= 1; }, delayMs + waitMs)) << log.dump();
    EXPECT_EQ(givenBack(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return givenBack() >= 2; }, 2 * delayMs + waitMs)) << log.dump();
    EXPECT_EQ(givenBack(), 2);
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(sinceEnd.elapsed(), settle.count() * 9 / 10);
}

// The pages freed by large batches go back off the main thread (which runs the API's handlers) and off the stores'
// threads: while the give-back takes long, the main thread's events run on.
TEST(FreedMemory, GivesBackOffTheMainThread)
{
    using qel::archive::store::FreedMemory;
    const int delayMs = static_cast<int>(FreedMemory::giveBackDelay.count());
    ASSERT_TRUE(QTest::qWaitFor([]() { return !FreedMemory::pending(); }, delayMs + waitMs));
    {
        const trimtrap::Hold hold;
        const std::size_t before = trimtrap::calls();
        FreedMemory::noteLargeBatch();
        ASSERT_TRUE(QTest::qWaitFor([before]() { return trimtrap::calls() > before; }, delayMs + waitMs));
        EXPECT_NE(trimtrap::callerAfter(before), std::this_thread::get_id());
        bool ran = false;
        QTimer::singleShot(0, [&ran]() { ran = true; });
        EXPECT_TRUE(QTest::qWaitFor([&ran]() { return ran; }, waitMs)) << "the main thread waited for the give-back";
    }
    EXPECT_TRUE(QTest::qWaitFor([]() { return !FreedMemory::pending(); }, waitMs));
}

} // namespace database_message_store_test

#include "DatabaseMessageStoreTest.moc"
