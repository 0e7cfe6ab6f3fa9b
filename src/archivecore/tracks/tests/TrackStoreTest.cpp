#include "ArchiveTestDatabase.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/store/FreedMemory.h"
#include "archivecore/tracks/TrackDatabaseStore.h"
#include "archivecore/tracks/TrackProvider.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QTimeZone>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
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

// A flush writes its tracks in one transaction, each track under a savepoint: a point the database refuses is
// dropped alone, named in one ERROR, and its track is stored and announced with the others.
TEST_P(TrackStoreTest, StopWritesTheBatchInOneTransactionAndARefusedPointIsDroppedAlone)
{
    LogCapture log;
    Announcements added(store.get());
    Track bad = storedTrack("bad", 2);
    // The points refuse a NULL time.
    bad.points[1].timestamp = QDateTime();
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(bad);
    store->storeTrackMessage(storedTrack("c", 3));

    ASSERT_TRUE(flushViaStop(added, 3));
    settle();

    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "bad", "c"}));
    EXPECT_EQ(database->rowCount("tracks"), 3);
    EXPECT_EQ(database->rowCount("points"), 5);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Begin transaction '"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Commit transaction '"), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Dropped one of the points the database refused: "), 1) << log.dump();
    destroyStore();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 0) << log.dump();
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

    // Reopened, not merely still taken for open: a connection is known lost only once a use of it has failed.
    ASSERT_TRUE(waitFor(
        [&]() { return log.count(SeverityLevel::INFO, "Opened database 'DB for store tests' after ") == 1; }, 20000))
        << log.dump();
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

// A page is counted before it is read: above the bound it costs one count, and the client is told what to ask.
TEST_P(TrackStoreTest, ProviderRefusesAPageAboveItsAnswerBoundBeforeReadingIt)
{
    Announcements added(store.get());
    for (int i = 0; i < 3; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), i));
    }
    ASSERT_TRUE(flushViaStop(added, 3));
    using qel::archive::tracks::TrackProvider;
    qel::archive::dao::TrackArchiveImpl archive(database->provider());
    qel::archive::core::TrackFilter all;
    all.count = 200;
    const auto size = archive.pageSize(all);
    EXPECT_EQ(size.tracks, 3);
    EXPECT_EQ(size.points, 6);
    qel::archive::core::TrackFilter two = all;
    two.count = 2;
    two.offset = 1;
    EXPECT_EQ(archive.pageSize(two).tracks, 2);
    EXPECT_EQ(archive.pageSize(two).points, 4);

    // Room for two tracks of two points, not three.
    const std::int64_t bound = TrackProvider::answerBytes({2, 4});
    const TrackProvider provider(database->provider(), bound);
    LogCapture log;
    try {
        provider.getTracks(all);
        ADD_FAILURE() << "a page above the bound was answered";
    } catch (const TrackProvider::AnswerTooLarge& refused) {
        EXPECT_EQ(std::string(refused.what()),
                  "The answer would hold 3 tracks of 6 points, about " + std::to_string(TrackProvider::answerBytes({3, 6}))
                      + " bytes, more than the bound of " + std::to_string(bound)
                      + " bytes: ask for fewer tracks (a smaller \"count\")");
    }
    // Not one row of the page was read.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Start load tracks"), 0) << log.dump();
    const auto page = provider.getTracks(two);
    EXPECT_EQ(page.tracks.size(), 2);
    EXPECT_EQ(page.allTracksCount, 3);
    // One track is counted as well: two points fit, three would not.
    EXPECT_EQ(archive.pointCount(storedTrack("t-1", 1).id), 2);
    EXPECT_EQ(archive.pointCount(storedTrack("none", 1).id), 0);
    EXPECT_TRUE(provider.getTrack(storedTrack("t-1", 1).id).track);
    EXPECT_THROW(TrackProvider(database->provider(), TrackProvider::answerBytes({1, 1})).getTrack(storedTrack("t-1", 1).id),
                 TrackProvider::AnswerTooLarge);
    // Without a bound every page is answered.
    EXPECT_EQ(TrackProvider(database->provider(), 0).getTracks(all).tracks.size(), 3);
}

// The estimate of a point holds for the largest JSON a stored point can have.
TEST(TrackAnswerEstimate, CoversAPointAndATrackOfFullPrecision)
{
    Track track;
    track.id = {-2147483647, QString(64, 'u'), QString(32, 'n'), QString(64, 'd')};
    qelcore::TrackPoint point;
    point.timestamp = storeTime0.addMSecs(123);
    point.coord = QGeoCoordinate(-55.123456789012345, -137.12345678901234, -10000.123456789012);
    const double full = -1.2345678901234567e-300;
    point.geometry = {full, full, full, full, full, full, full};
    point.velocity = {full, full, full, full, full};
    point.meter = {full, full};
    track.points << point << point;
    track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::CRITICAL, qelcore::AlarmLevel::CRITICAL,
                                             storeTime0, full};
    track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::DRONE, qelcore::DeviceUnitType::RADAR,
                                                      storeTime0};
    const auto bytes = [](const Track& t) {
        return static_cast<std::int64_t>(
            QJsonDocument(ToJsonConverter<Track>::convert(t).toObject()).toJson(QJsonDocument::Compact).size());
    };
    const std::int64_t two = bytes(track);
    track.points.removeLast();
    const std::int64_t one = bytes(track);
    using qel::archive::tracks::TrackProvider;
    EXPECT_LE(two - one, TrackProvider::answerBytesPerPoint);
    EXPECT_LE(one - (two - one), TrackProvider::answerBytesPerTrack);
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

// The sum of N over the records "TrackDatabaseStore: N oldest tracks ... dropped".
std::size_t droppedInLog(const LogCapture& log)
{
    std::size_t sum = 0;
    const std::string prefix = "TrackDatabaseStore: ";
    for (const std::string& message : log.messages(SeverityLevel::ERROR)) {
        const std::size_t at = message.find(prefix);
        if (at != std::string::npos && message.find("oldest tracks not written are dropped") != std::string::npos) {
            sum += std::stoul(message.substr(at + prefix.size()));
        }
    }
    return sum;
}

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
    settle();
    // Dropped as they come beyond the bound: the first drop is told at once (with any that came meanwhile on the
    // store thread), the next ones wait for their minute, or the stop.
    EXPECT_EQ(store->currentCacheSize(), TrackDatabaseStore::cacheBound);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 1) << log.dump();
    store->stop();
    settle();
    EXPECT_EQ(store->currentCacheSize(), TrackDatabaseStore::cacheBound);
    // Besides the drops, one record of the writes that fail.
    EXPECT_LE(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 3) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: writes of source 1 fail, 10000 tracks kept"), 1)
        << log.dump();
    EXPECT_EQ(droppedInLog(log), 2u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].front(), "t-2");

    // The next flush starts with the oldest kept track; no batch passes the bound.
    store->storeTrackMessage(storedTrack("late", 2));
    store->stop();
    settle();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), static_cast<std::size_t>(TrackDatabaseStore::cacheBound));
    EXPECT_EQ(batches[1].front(), "t-3");
    EXPECT_EQ(batches[1].back(), "late");
    EXPECT_EQ(droppedInLog(log), 3u) << log.dump();
    // The second failed write is counted in the next minute's record, not told again.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: writes of source 1 "), 1) << log.dump();
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(database->rowCount("tracks"), 0);
}

// An archive whose writes wait until the test opens its gate, over the real one; it notes the batches it was
// given and tells when one is waiting.
class GatedArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
        std::vector<std::vector<QString>> batches;
    };

    GatedArchive(qel::archive::dao::TableProvider* provider, Gate& gate)
        : TrackArchiveImpl(provider)
        , gate(gate)
    {
    }
    std::vector<bool> insert(const QList<Track>& tracks) override
    {
        {
            std::unique_lock<std::mutex> lock(gate.mutex);
            std::vector<QString> batch;
            for (const auto& track : tracks) {
                batch.push_back(track.id.unique);
            }
            gate.batches.push_back(batch);
            ++gate.waiting;
            gate.changed.notify_all();
            gate.changed.wait(lock, [this]() { return gate.open; });
            --gate.waiting;
        }
        return TrackArchiveImpl::insert(tracks);
    }
    using TrackArchiveImpl::insert;

private:
    Gate& gate;
};

TEST_P(TrackStoreTest, ABatchWorthOfTracksIsWrittenBeforeThePeriodEnds)
{
    destroyStore();
    qel::archive::tracks::TrackStoreBounds bounds;
    bounds.batchTracks = 3;
    bounds.batchPoints = 50;
    store = std::make_unique<TrackDatabaseStore>(database->provider(), database->sourceId("radar-1"), nullptr,
                                                 bounds);
    store->moveToThread(&thread);
    Announcements added(store.get());
    store->start();
    store->storeTrackMessage(storedTrack("a", 1));
    store->storeTrackMessage(storedTrack("b", 2));
    settle();
    // Below the batch size only the minute's flush would write.
    EXPECT_EQ(added.count(), 0);
    store->storeTrackMessage(storedTrack("c", 3));
    ASSERT_TRUE(waitFor([&]() { return added.count() == 3; }));
    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(database->rowCount("tracks"), 3);

    // The points of one track count as well.
    Track longTrack = storedTrack("long", 4);
    while (static_cast<std::size_t>(longTrack.points.size()) < bounds.batchPoints) {
        qelcore::TrackPoint point = longTrack.points.last();
        point.timestamp = point.timestamp.addMSecs(100);
        longTrack.points << point;
    }
    store->storeTrackMessage(longTrack);
    ASSERT_TRUE(waitFor([&]() { return added.count() == 4; }));
    EXPECT_EQ(database->rowCount("points"), 6 + static_cast<int>(bounds.batchPoints));
}

// While a write takes long, the tracks that come wait bounded: the oldest go, told in one ERROR, and every track
// the bound kept is written once the database answers.
TEST_P(TrackStoreTest, TheBacklogIsBoundedWhileAWriteTakesLong)
{
    destroyStore();
    GatedArchive::Gate gate;
    qel::archive::tracks::TrackStoreBounds bounds;
    bounds.batchTracks = 2;
    bounds.backlogTracks = 5;
    store = std::make_unique<TrackDatabaseStore>(std::make_unique<GatedArchive>(database->provider(), gate),
                                                 database->sourceId("radar-1"), nullptr, bounds);
    store->moveToThread(&thread);
    Announcements added(store.get());
    LogCapture log;
    store->start();
    store->storeTrackMessage(storedTrack("t-0", 0));
    store->storeTrackMessage(storedTrack("t-1", 1));
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&]() { return gate.waiting == 1; }));
    }
    for (int i = 2; i < 22; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), i));
    }
    // One ERROR for the minute, at the first drop.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "TrackDatabaseStore: 1 oldest tracks not written are dropped "
                                                   "(at most 5 tracks and 1000000 points wait for the database)"));
    {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    ASSERT_TRUE(waitFor([&]() { return added.count() == 7; }));
    EXPECT_EQ(added.uniques, (std::vector<QString>{"t-0", "t-1", "t-17", "t-18", "t-19", "t-20", "t-21"}));
    EXPECT_EQ(database->rowCount("tracks"), 7);
    store->stop();
    settle();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TrackDatabaseStore: "), 2) << log.dump();
    EXPECT_EQ(droppedInLog(log), 15u);
    EXPECT_EQ(store->currentCacheSize(), 0);
}

// A point bound keeps the newest tracks whose points fit, and always the newest one.
TEST_P(TrackStoreTest, TheBacklogIsBoundedInPointsToo)
{
    destroyStore();
    qel::archive::tracks::TrackStoreBounds bounds;
    bounds.backlogPoints = 5;
    store = std::make_unique<TrackDatabaseStore>(database->provider(), database->sourceId("radar-1"), nullptr,
                                                 bounds);
    store->moveToThread(&thread);
    Announcements added(store.get());
    LogCapture log;
    for (int i = 0; i < 4; ++i) {
        store->storeTrackMessage(storedTrack(QString("t-%1").arg(i), i));
    }
    ASSERT_TRUE(flushViaStop(added, 2));
    settle();
    EXPECT_EQ(added.uniques, (std::vector<QString>{"t-2", "t-3"}));
    EXPECT_EQ(droppedInLog(log), 2u) << log.dump();

    Track big = storedTrack("big", 5);
    for (int i = 0; i < 6; ++i) {
        big.points << big.points.last();
        big.points.last().timestamp = big.points.last().timestamp.addSecs(1);
    }
    store->storeTrackMessage(storedTrack("small", 4));
    store->storeTrackMessage(big);
    ASSERT_TRUE(flushViaStop(added, 3));
    settle();
    EXPECT_EQ(added.uniques.back(), "big");
    EXPECT_EQ(added.count(), 3);
    EXPECT_EQ(droppedInLog(log), 3u) << log.dump();
}

struct GiveBackCase
{
    const char* name;
    int points;
    bool givenBack;
};

// The points of a large written batch are freed with it, and so are the write's statements: the allocator gives
// their pages back to the system once, a little later on the main thread; a batch of few points costs no give-back.
TEST_P(TrackStoreTest, AWrittenBatchOfManyPointsGivesTheMemoryItFreedBack)
{
    using qel::archive::store::FreedMemory;
    const std::string record = "Freed memory of large batches given back to the system";
    EXPECT_EQ(store->bounds().giveBackPoints, FreedMemory::largePoints);
    // A smaller threshold than the service's, so that the write is quick on a busy machine.
    qel::archive::tracks::TrackStoreBounds bounds;
    bounds.giveBackPoints = 200;
    destroyStore();
    store = std::make_unique<TrackDatabaseStore>(database->provider(), database->sourceId("radar-1"), nullptr, bounds);
    store->moveToThread(&thread);
    const int large = 200;
    const auto giveBackWaitMs = static_cast<int>(FreedMemory::giveBackDelay.count()) + waitMs;
    int round = 0;
    for (const GiveBackCase& testCase :
         {GiveBackCase{"many points", large, true}, GiveBackCase{"few points", large - 1, false}}) {
        SCOPED_TRACE(testCase.name);
        // What earlier writes of the process asked for is done first.
        ASSERT_TRUE(waitFor([]() { return !FreedMemory::pending(); }, giveBackWaitMs));
        LogCapture log;
        Announcements added(store.get());
        Track track;
        track.id = {2, QStringLiteral("long-%1").arg(round++), "unit-1", "radar-1"};
        for (int i = 0; i < testCase.points; ++i) {
            qelcore::TrackPoint point;
            point.timestamp = storeTime0.addMSecs(100LL * i);
            point.coord = QGeoCoordinate(55.0, 37.0 + i / 100000.0, 10.0);
            track.points << point;
        }
        store->storeTrackMessage(track);
        store->stop();
        // Many points under the sanitizers on a busy machine: longer than the usual wait.
        ASSERT_TRUE(waitFor([&]() { return added.count() >= 1; }, 6 * waitMs)) << log.dump();
        settle();
        EXPECT_EQ(database->rowCount("points"), round == 1 ? large : 2 * large - 1);
        // Asked for by the write itself, on the store thread.
        EXPECT_EQ(FreedMemory::pending(), testCase.givenBack);
        if (testCase.givenBack) {
            ASSERT_TRUE(waitFor([&]() { return log.count(SeverityLevel::DEBUG, record) >= 1; }, giveBackWaitMs))
                << log.dump();
            EXPECT_EQ(log.count(SeverityLevel::DEBUG, record), 1);
            // Done once told, on the give-back's thread.
            EXPECT_TRUE(waitFor([]() { return !FreedMemory::pending(); }, waitMs));
        } else {
            EXPECT_EQ(log.count(SeverityLevel::DEBUG, record), 0);
        }
    }
}

// An archive over the real one that notes, at each write, the tracks it was given and the points the store still
// held then.
class HeldPointsArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    HeldPointsArchive(qel::archive::dao::TableProvider* provider, std::vector<std::vector<QString>>& batches,
                      std::vector<std::size_t>& held, std::function<std::size_t()>& heldPoints)
        : TrackArchiveImpl(provider)
        , batches(batches)
        , held(held)
        , heldPoints(heldPoints)
    {
    }
    std::vector<bool> insert(const QList<Track>& tracks) override
    {
        std::vector<QString> batch;
        for (const auto& track : tracks) {
            batch.push_back(track.id.unique);
        }
        batches.push_back(batch);
        held.push_back(heldPoints());
        return TrackArchiveImpl::insert(tracks);
    }
    using TrackArchiveImpl::insert;

private:
    std::vector<std::vector<QString>>& batches;
    std::vector<std::size_t>& held;
    std::function<std::size_t()>& heldPoints;
};

Track trackOfPoints(const QString& unique, int minute, int points)
{
    Track track = storedTrack(unique, minute);
    track.points.clear();
    for (int i = 0; i < points; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = storeTime0.addSecs(60LL * minute + i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    return track;
}

// A flush of long tracks writes them in parts bounded in points (a longer track alone), and lets each part's
// points go as soon as it is written: the next part is written while the store holds only what is left.
TEST_P(TrackStoreTest, AFlushWritesInPartsAndLetsEachWrittenPartGoAtOnce)
{
    destroyStore();
    qel::archive::tracks::TrackStoreBounds bounds;
    bounds.writePartPoints = 5;
    std::vector<std::vector<QString>> batches;
    std::vector<std::size_t> held;
    std::function<std::size_t()> heldPoints = []() { return std::size_t{0}; };
    store = std::make_unique<TrackDatabaseStore>(
        std::make_unique<HeldPointsArchive>(database->provider(), batches, held, heldPoints),
        database->sourceId("radar-1"), nullptr, bounds);
    TrackDatabaseStore* const raw = store.get();
    heldPoints = [raw]() { return raw->heldPoints(); };
    store->moveToThread(&thread);
    Announcements added(store.get());
    store->storeTrackMessage(trackOfPoints("a", 1, 4));
    store->storeTrackMessage(trackOfPoints("b", 2, 6));
    store->storeTrackMessage(trackOfPoints("c", 3, 2));
    store->storeTrackMessage(trackOfPoints("d", 4, 2));
    settle();
    EXPECT_EQ(store->heldPoints(), 14u);
    ASSERT_TRUE(flushViaStop(added, 4));
    settle();
    EXPECT_EQ(batches, (std::vector<std::vector<QString>>{{"a"}, {"b"}, {"c", "d"}}));
    EXPECT_EQ(held, (std::vector<std::size_t>{14, 10, 4}));
    EXPECT_EQ(added.uniques, (std::vector<QString>{"a", "b", "c", "d"}));
    EXPECT_EQ(database->rowCount("tracks"), 4);
    EXPECT_EQ(database->rowCount("points"), 14);
    EXPECT_EQ(store->heldPoints(), 0u);
    EXPECT_EQ(store->currentCacheSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackStoreTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace track_store_test
