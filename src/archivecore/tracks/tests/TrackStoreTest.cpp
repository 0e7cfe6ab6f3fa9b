#include "ArchiveTestDatabase.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/tracks/TrackDatabaseStore.h"
#include "archivecore/tracks/TrackProvider.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimeZone>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace track_store_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using qel::archive::tracks::TrackDatabaseStore;
using qelcore::Track;
using qelcore::TrackId;
using testsupport::Dialect;
using testsupport::LogCapture;

constexpr int waitMs = 10000;
const QDateTime storeTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

Track storedTrack(const QString& unique, int minute)
{
    Track track;
    track.id = {2, unique, "unit-1", "radar-1"};
    for (int i = 0; i < 2; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = storeTime0.addSecs(60LL * minute + i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    track.objectClass = qelcore::ObjectClass::DRONE;
    return track;
}

// The store's announcements, received queued on the test's thread as the preview collector receives them.
class Announcements
{
public:
    explicit Announcements(TrackDatabaseStore* store)
    {
        QObject::connect(store, &TrackDatabaseStore::trackAdded, &context,
                         [this](const TrackId& id) { uniques.push_back(id.unique); }, Qt::QueuedConnection);
    }
    int count() const { return static_cast<int>(uniques.size()); }

    std::vector<QString> uniques;

private:
    QObject context;
};

// The store on a store thread of its own over a real archive; flushes come only from stops unless a case
// shortens the interval.
class TrackStoreTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        store = std::make_unique<TrackDatabaseStore>(database->provider(), database->sourceId("radar-1"), nullptr);
        thread.start();
        store->moveToThread(&thread);
    }
    void TearDown() override
    {
        destroyStore();
        thread.quit();
        thread.wait();
        database.reset();
    }

    void destroyStore()
    {
        if (!store) {
            return;
        }
        QObject* raw = store.release();
        QMetaObject::invokeMethod(raw, [raw]() { delete raw; }, Qt::BlockingQueuedConnection);
    }

    // One flush of the store: posted after everything posted before it.
    bool flushViaStop(Announcements& flushes, int wanted)
    {
        store->stop();
        return waitFor([&]() { return flushes.count() >= wanted; });
    }

    // Every call posted to the store has run and what it announced has arrived here.
    void settle()
    {
        QMetaObject::invokeMethod(store.get(), []() {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = waitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::yieldCurrentThread();
        }
        return true;
    }

    QThread thread;
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<TrackDatabaseStore> store;
};

TEST_P(TrackStoreTest, EmptyFlushStillInsertsLogsZeroAndAnnouncesNothing)
{
    LogCapture log;
    Announcements added(store.get());
    store->stop();
    ASSERT_TRUE(waitFor([&]() { return log.count(SeverityLevel::DEBUG, "Flush 0 tracks into table") == 1; }));
    // The archive's insert ran with the empty list.
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Tracks stat: tracks 0, points 0, alarms 0, classifications 0"))
        << log.dump();
    settle();
    EXPECT_EQ(added.count(), 0);
}

TEST_P(TrackStoreTest, TracksOfOneBatchAreWrittenOnceAndAnnouncedInTheirOrder)
{
    LogCapture log;
    Announcements added(store.get());
    store->start();
    store->storeTrackMessage(storedTrack("c", 3));
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(storedTrack("b", 2));

    ASSERT_TRUE(flushViaStop(added, 3));

    EXPECT_EQ(added.uniques, (std::vector<QString>{"c", "a", "b"}));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Flush 3 tracks into table"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert 3 tracks operation took "), 1);
    EXPECT_EQ(database->rowCount("tracks"), 3);
    // A further flush writes nothing again.
    store->stop();
    ASSERT_TRUE(waitFor([&]() { return log.count(SeverityLevel::DEBUG, "Flush 0 tracks into table") == 1; }));
    settle();
    EXPECT_EQ(added.count(), 3);
    EXPECT_EQ(database->rowCount("tracks"), 3);
}

// A flush writes its tracks in one transaction, each track under a savepoint: a bad one is lost alone (kept for the
// next flush, and lost with the store), the others are stored and announced.
TEST_P(TrackStoreTest, StopWritesTheBatchInOneTransactionAndABadTrackIsLostAlone)
{
    LogCapture log;
    Announcements added(store.get());
    Track bad = storedTrack("bad", 2);
    // The points refuse a NULL time.
    bad.points[1].timestamp = QDateTime();
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(bad);
    store->storeTrackMessage(storedTrack("c", 3));

    ASSERT_TRUE(flushViaStop(added, 2));
    settle();

    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "c"}));
    EXPECT_EQ(database->rowCount("tracks"), 2);
    EXPECT_EQ(database->rowCount("points"), 4);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Begin transaction '"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Commit transaction '"), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Insert track points into DB bad"), 1);
    destroyStore();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: 1 tracks not written are lost"), 1);
}

TEST_P(TrackStoreTest, TimerFlushesWhileRunning)
{
    QMetaObject::invokeMethod(store.get(), [this]() { store->setFlushInterval(50); }, Qt::BlockingQueuedConnection);
    Announcements added(store.get());
    store->start();
    store->storeTrackMessage(storedTrack("a", 1));
    ASSERT_TRUE(waitFor([&]() { return added.count() == 1; }));
    EXPECT_EQ(database->rowCount("tracks"), 1);
}

TEST_P(TrackStoreTest, BatchFailingWhileTheTablesAreAwayIsWrittenOnceAtTheNextFlush)
{
    LogCapture log;
    Announcements added(store.get());
    ASSERT_TRUE(database->hideTable("points"));
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(storedTrack("b", 2));
    store->stop();
    ASSERT_TRUE(waitFor([&]() { return log.count(SeverityLevel::DEBUG, "Flush 2 tracks into table") == 1; }));
    settle();
    EXPECT_EQ(added.count(), 0);
    ASSERT_TRUE(database->restoreTable("points"));
    EXPECT_EQ(database->rowCount("tracks"), 0);

    store->storeTrackMessage(storedTrack("c", 3));
    ASSERT_TRUE(flushViaStop(added, 3));

    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Flush 3 tracks into table"), 1) << log.dump();
    EXPECT_EQ(database->rowCount("tracks"), 3);
    EXPECT_EQ(database->rowCount("points"), 6);
}

// While the session is not connected a flush keeps the batch without trying it: no failed write, no record per
// track; the batch is written whole once the session is back.
TEST_P(TrackStoreTest, WhileTheConnectionIsNotOpenAFlushKeepsTheBatchWithoutTryingIt)
{
    LogCapture log;
    Announcements added(store.get());
    std::atomic<bool> open{false};
    store->setConnectionCheck([&open]() { return open.load(); });
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(storedTrack("b", 2));
    store->stop();
    ASSERT_TRUE(waitFor([&]() {
        return log.count(SeverityLevel::DEBUG, "Flush 2 tracks kept: the database is not connected") == 1;
    })) << log.dump();
    settle();
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert 2 tracks operation took "), 0) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();

    open = true;
    ASSERT_TRUE(flushViaStop(added, 2));
    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(database->rowCount("tracks"), 2);
}

// A flush that meets a connection the server has just ended fails a few statements, not a record per track, and
// keeps every track for the next flush, on the reopened connection.
TEST_P(TrackStoreTest, AFlushOnALostConnectionCostsFewRecordsAndKeepsTheBatch)
{
    if (GetParam() != Dialect::Postgres) {
        GTEST_SKIP() << "a server ends the connection";
    }
    LogCapture log;
    Announcements added(store.get());
    const long long pid = database->queryNumber("SELECT pg_backend_pid()");
    ASSERT_GT(pid, 0);
    auto other = database->newSession("DB for ending");
    ASSERT_TRUE(other->isConnected());
    {
        const auto lock = other->connection()->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(lock.isLocked());
        ASSERT_TRUE(other->connection()->createStatement()->execute("SELECT pg_terminate_backend(" + std::to_string(pid)
                                                                     + ")"));
    }
    constexpr int tracks = 20;
    for (int i = 0; i < tracks; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), i));
    }
    store->stop();
    ASSERT_TRUE(waitFor([&]() { return log.count(SeverityLevel::DEBUG, "Flush 20 tracks into table") == 1; }))
        << log.dump();
    settle();
    EXPECT_EQ(added.count(), 0);
    EXPECT_LE(log.messages(SeverityLevel::ERROR).size(), 5u) << log.dump();

    ASSERT_TRUE(waitFor([&]() { return database->connection()->isConnected(); }, 20000)) << log.dump();
    ASSERT_TRUE(flushViaStop(added, tracks)) << log.dump();
    EXPECT_EQ(database->rowCount("tracks"), tracks);
}

TEST_P(TrackStoreTest, TracksCachedAtDestructionAreNeitherWrittenNorAnnouncedAndTheLossIsLogged)
{
    LogCapture log;
    Announcements added(store.get());
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(storedTrack("b", 2));
    settle();

    destroyStore();

    QCoreApplication::processEvents();
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(database->rowCount("tracks"), 0);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: 2 tracks not written are lost"), 1) << log.dump();
}

TEST_P(TrackStoreTest, ProviderAnswersWhatTheStoreWroteAndLogsThePageSize)
{
    Announcements added(store.get());
    for (int i = 0; i < 3; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), i));
    }
    ASSERT_TRUE(flushViaStop(added, 3));
    const qel::archive::tracks::TrackProvider provider(database->provider());
    LogCapture log;

    qel::archive::core::TrackFilter page;
    page.count = 2;
    const auto tracks = provider.getTracks(page);
    EXPECT_EQ(tracks.allTracksCount, 3);
    EXPECT_EQ(tracks.tracks.size(), 2);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Send 2 tracks")) << log.dump();

    const auto one = provider.getTrack(storedTrack("t-1", 1).id);
    ASSERT_TRUE(one.track);
    EXPECT_EQ(one.track->points, storedTrack("t-1", 1).points);
    EXPECT_FALSE(provider.getTrack(storedTrack("none", 1).id).track);

    qel::archive::core::TrackDatesFilter dates;
    dates.deviceId = "radar-1";
    dates.timeZone = QTimeZone::utc();
    EXPECT_EQ(provider.getTrackDates(dates).dates, std::vector<QDate>{storeTime0.date()});
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Send 1 dates"));
    EXPECT_TRUE(provider.getTracksPreview({storedTrack("t-1", 1).id}).previews.empty());
}

// An archive that writes nothing until told to, and notes the batches it was given.
class RefusingArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    RefusingArchive(qel::archive::dao::TableProvider* provider, std::vector<std::vector<QString>>& batches,
                    std::atomic<bool>& refuse)
        : TrackArchiveImpl(provider)
        , batches(batches)
        , refuse(refuse)
    {
    }
    std::vector<bool> insert(const QList<Track>& tracks) override
    {
        std::vector<QString> batch;
        for (const auto& track : tracks) {
            batch.push_back(track.id.unique);
        }
        batches.push_back(batch);
        if (refuse) {
            return std::vector<bool>(static_cast<std::size_t>(tracks.size()), false);
        }
        return TrackArchiveImpl::insert(tracks);
    }
    using TrackArchiveImpl::insert;

private:
    std::vector<std::vector<QString>>& batches;
    std::atomic<bool>& refuse;
};

TEST_P(TrackStoreTest, UnwrittenTracksAreBoundedAndTheOldestDroppedWithOneError)
{
    destroyStore();
    std::vector<std::vector<QString>> batches;
    std::atomic<bool> refuse{true};
    store = std::make_unique<TrackDatabaseStore>(
        std::make_unique<RefusingArchive>(database->provider(), batches, refuse), 1, nullptr);
    store->moveToThread(&thread);
    Announcements added(store.get());
    LogCapture log;
    const int posted = TrackDatabaseStore::cacheBound + 2;
    for (int i = 0; i < posted; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), 1));
    }
    store->stop();
    settle();
    EXPECT_EQ(store->currentCacheSize(), TrackDatabaseStore::cacheBound);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "TrackDatabaseStore: 2 oldest tracks not written are dropped"));

    // The next flush starts with the oldest kept track; the bound is not passed again.
    store->storeTrackMessage(storedTrack("late", 2));
    store->stop();
    settle();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), static_cast<std::size_t>(TrackDatabaseStore::cacheBound) + 1);
    EXPECT_EQ(batches[1].front(), "t-2");
    EXPECT_EQ(batches[1].back(), "late");
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 2);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "TrackDatabaseStore: 1 oldest tracks not written are dropped"));
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(database->rowCount("tracks"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackStoreTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace track_store_test
