#include "ArchiveTestDatabase.h"

#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/telemetries/TelemetryDatabaseStore.h"
#include "archivecore/tracks/TrackDatabaseStore.h"
#include "core/db/qtbase/LockDatabase.h"
#include "log/QtMessages.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>

#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace stores_on_a_full_disk_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using qel::archive::broadcastmessage::BroadcastDatabaseStore;
using qel::archive::broadcastmessage::BroadcastFlushRule;
using qel::archive::store::WriteFailureLog;
using qel::archive::telemetries::TelemetryDatabaseStore;
using qel::archive::tracks::TrackDatabaseStore;
using testsupport::Dialect;
using testsupport::LogCapture;
using namespace std::chrono_literals;

constexpr auto waitTime = 20s;
// The stores flush this often here (the service: every second or 1,000 messages for the feed, every minute for
// the others), and report failing writes this often (the service: every minute).
constexpr int flushMs = 50;
constexpr auto reportInterval = 400ms;
// Failed flushes of each store the case waits for: many more than the records it may cost.
constexpr int failedFlushes = 12;

const QDateTime time0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// One store and the words of its records.
struct StoreKind
{
    const char* owner;
    const char* rows;
    // The text of its DEBUG record of a flush that tried the database.
    const char* flush;
};

const StoreKind kinds[] = {
    {"BroadcastDatabaseStore", "messages", " messages into table"},
    {"TelemetryDatabaseStore", "telemetries", " telemetries into table"},
    {"TrackDatabaseStore", "tracks", " tracks into table"},
};

// The number that follows the text in the message; -1 without it.
long long numberAfter(const std::string& message, const std::string& text)
{
    const auto at = message.find(text);
    long long number = -1;
    if (at == std::string::npos || std::sscanf(message.c_str() + at + text.size(), "%lld", &number) != 1) {
        return -1;
    }
    return number;
}

// A source's feed, telemetry and track stores as the service runs them: the feed on a thread and a session of its
// own, the other two on the source's store thread, all over one archive; fed steadily from the test's thread.
class StoresOnAFullDiskTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        // Every bound value's TRACE record, kept batches bound again at each flush, would be most of the work.
        boost::log::core::get()->set_filter(boost::log::expressions::attr<SeverityLevel>("Severity")
                                            >= SeverityLevel::DEBUG);
        appkit::logger::updateSeverityThreshold();
        // As the service does: the drivers' own warnings are records too, and count.
        previousQtHandler = appkit::logger::installQtMessageHandler();
        WriteFailureLog::setReportIntervalForTesting(reportInterval);
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        sourceId = database->sourceId("radar-1");
        feedSession = database->newSession("DB for the feed store");
        ASSERT_TRUE(feedSession && feedSession->isConnected());
        feedStore = std::make_unique<BroadcastDatabaseStore>(feedSession->tableProvider(), sourceId, nullptr,
                                                             BroadcastFlushRule{1000, flushMs});
        telemetryStore = std::make_unique<TelemetryDatabaseStore>(database->provider(), sourceId, nullptr);
        telemetryStore->setFlushInterval(flushMs);
        trackStore = std::make_unique<TrackDatabaseStore>(database->provider(), sourceId, nullptr);
        trackStore->setFlushInterval(flushMs);
        feedThread.start();
        storeThread.start();
        feedStore->moveToThread(&feedThread);
        telemetryStore->moveToThread(&storeThread);
        trackStore->moveToThread(&storeThread);
        QObject::connect(&feed, &QTimer::timeout, [this]() { feedOnce(); });
        // Counted as they come: the capture holds every bind's record, too many to search while the feed goes on.
        log.setListener([this](const testsupport::LogRecord& record) {
            if (record.severity != SeverityLevel::DEBUG) {
                return;
            }
            for (std::size_t i = 0; i < std::size(kinds); ++i) {
                if (record.message.find(kinds[i].flush) != std::string::npos) {
                    ++flushCounts[i];
                }
            }
        });
    }
    void TearDown() override
    {
        feed.stop();
        log.setListener({});
        if (database) {
            database->freeDisk();
        }
        destroy(feedStore);
        destroy(telemetryStore);
        destroy(trackStore);
        feedThread.quit();
        feedThread.wait();
        storeThread.quit();
        storeThread.wait();
        feedSession.reset();
        database.reset();
        WriteFailureLog::setReportIntervalForTesting(0ms);
        boost::log::core::get()->reset_filter();
        appkit::logger::resetSeverityThreshold();
        qInstallMessageHandler(previousQtHandler);
    }

    template <typename Store>
    static void destroy(std::unique_ptr<Store>& store)
    {
        if (!store) {
            return;
        }
        QObject* raw = store.release();
        QMetaObject::invokeMethod(raw, [raw]() { delete raw; }, Qt::BlockingQueuedConnection);
    }

    // Ten messages and one telemetry, and every fifth time one ended track.
    void feedOnce()
    {
        ++ticks;
        std::vector<qel::archive::broadcastmessage::BroadcastMessage> batch;
        for (int i = 0; i < 10; ++i) {
            batch.push_back({"{\"n\":" + std::to_string(messages) + "}", time0.addMSecs(messages)});
            ++messages;
        }
        feedStore->storeBroadcastMessages(std::move(batch));
        telemetryStore->storeTelemetryMessage({time0.addMSecs(telemetries), "mode", std::to_string(telemetries)});
        ++telemetries;
        if (ticks % 5 != 1) {
            return;
        }
        qelcore::Track track;
        track.id = {2, QString("T%1").arg(tracks), "unit-1", "radar-1"};
        for (int i = 0; i < 3; ++i) {
            qelcore::TrackPoint point;
            point.timestamp = time0.addSecs(tracks * 10 + i);
            point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
            track.points << point;
        }
        track.objectClass = qelcore::ObjectClass::DRONE;
        trackStore->storeTrackMessage(track);
        ++tracks;
    }

    int flushes(const StoreKind& kind) const { return flushCounts[static_cast<std::size_t>(&kind - kinds)].load(); }
    // The store's ERRORs among the messages of one look at the log.
    static std::vector<std::string> errorsOf(const StoreKind& kind, const std::vector<std::string>& errors)
    {
        std::vector<std::string> found;
        for (const auto& message : errors) {
            if (message.rfind(std::string(kind.owner) + ": ", 0) == 0) {
                found.push_back(message);
            }
        }
        return found;
    }

    LogCapture log;
    QtMessageHandler previousQtHandler = nullptr;
    std::atomic<int> flushCounts[std::size(kinds)]{};
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> feedSession;
    int sourceId = 0;
    QThread feedThread;
    QThread storeThread;
    std::unique_ptr<BroadcastDatabaseStore> feedStore;
    std::unique_ptr<TelemetryDatabaseStore> telemetryStore;
    std::unique_ptr<TrackDatabaseStore> trackStore;
    QTimer feed;
    long long ticks = 0;
    long long messages = 0;
    long long telemetries = 0;
    long long tracks = 0;
};

// While the disk is full every flush fails and keeps its batch: each store says so in one ERROR with the reason,
// then counts its failed writes and what it keeps at most once a report interval, whatever the number of flushes,
// tracks or seconds, and the database layer adds no record of its own. Once there is room again each store writes
// what it kept, says so in one INFO, and nothing received is lost.
TEST_P(StoresOnAFullDiskTest, FailingWritesCostOneErrorAndABoundedCountAndTheKeptRowsAreWrittenLater)
{
    const std::string reason = GetParam() == Dialect::Sqlite ? "disk I/O error" : "No space left on device";
    ASSERT_TRUE(database->fillDisk());
    feedStore->start();
    telemetryStore->start();
    trackStore->start();
    feed.start(20);
    const auto full = std::chrono::steady_clock::now();
    const bool flushed = testsupport::waitUntil(
        [&]() {
            for (const auto& kind : kinds) {
                if (flushes(kind) < failedFlushes) {
                    return false;
                }
            }
            return true;
        },
        waitTime);
    feed.stop();
    const auto reports = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - full)
                             / reportInterval;
    // Every call posted so far has run.
    QMetaObject::invokeMethod(feedStore.get(), []() {}, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(trackStore.get(), []() {}, Qt::BlockingQueuedConnection);
    // What the full disk cost, taken before there is room again and checked after: while no file may grow, a
    // failure printed to a console redirected to a file would be lost.
    // One look at the ERRORs for all that follows: the stores go on writing meanwhile.
    const auto errorsWhileFull = log.messages(SeverityLevel::ERROR);
    std::vector<std::vector<std::string>> errorsByKind;
    std::vector<int> flushesByKind;
    for (const auto& kind : kinds) {
        errorsByKind.push_back(errorsOf(kind, errorsWhileFull));
        flushesByKind.push_back(flushes(kind));
    }
    const auto warningsWhileFull = log.messages(SeverityLevel::WARNING);
    const int backWhileFull = log.count(SeverityLevel::INFO, "succeed again");
    const long long rowsWhileFull = database->rowCount("broadcast_message") + database->rowCount("radar_telemetry")
        + database->rowCount("tracks");
    const std::string dumpWhileFull = log.dump();
    ASSERT_TRUE(database->freeDisk());
    ASSERT_TRUE(flushed) << dumpWhileFull;

    std::size_t storeErrors = 0;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const StoreKind& kind = kinds[k];
        SCOPED_TRACE(kind.owner);
        const auto& errors = errorsByKind[k];
        storeErrors += errors.size();
        const std::string prefix = std::string(kind.owner) + ": writes of source " + std::to_string(sourceId);
        ASSERT_FALSE(errors.empty()) << dumpWhileFull;
        EXPECT_EQ(errors.front().rfind(prefix + " fail, ", 0), 0u) << errors.front();
        EXPECT_NE(errors.front().find(" " + std::string(kind.rows) + " kept and tried again at each write: "),
                  std::string::npos)
            << errors.front();
        EXPECT_NE(errors.front().find(reason), std::string::npos) << errors.front();
        // Bounded by the time (one report interval each), not by the flushes (at least failedFlushes), nor by the
        // tracks.
        EXPECT_LE(errors.size(), static_cast<std::size_t>(reports) + 2) << dumpWhileFull;
        long long counted = 0;
        long long lastKept = 0;
        for (std::size_t i = 1; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].rfind(prefix + " still fail, ", 0), 0u) << errors[i];
            EXPECT_NE(errors[i].find(reason), std::string::npos) << errors[i];
            counted += numberAfter(errors[i], " still fail, ");
            lastKept = numberAfter(errors[i], "since the last report, ");
        }
        ASSERT_GE(errors.size(), 2u) << dumpWhileFull;
        // Every failed write after the first is counted once, and what waits grows with the feed.
        EXPECT_GE(counted, static_cast<long long>(errors.size()) - 1);
        EXPECT_LT(counted, flushesByKind[k]);
        EXPECT_GT(lastKept, numberAfter(errors.front(), " fail, "));
    }
    // Nothing else: no record of a failed statement or commit, none per track or per flush, no driver's warning.
    EXPECT_EQ(errorsWhileFull.size(), storeErrors) << dumpWhileFull;
    EXPECT_TRUE(warningsWhileFull.empty()) << dumpWhileFull;
    EXPECT_EQ(backWhileFull, 0);
    EXPECT_EQ(rowsWhileFull, 0);

    ASSERT_TRUE(testsupport::waitUntil(
        [&]() { return log.count(SeverityLevel::INFO, "succeed again after ") == 3; }, waitTime))
        << log.dump();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.owner);
        const std::string prefix = std::string(kind.owner) + ": writes of source " + std::to_string(sourceId)
            + " succeed again after ";
        EXPECT_EQ(log.count(SeverityLevel::INFO, prefix), 1) << log.dump();
    }
    // The feed had stopped: the first write after the return took all that was kept.
    EXPECT_EQ(log.count(SeverityLevel::INFO, " failed writes, " + std::to_string(messages) + " messages written"), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, " failed writes, " + std::to_string(telemetries) + " telemetries written"),
              1);
    EXPECT_EQ(log.count(SeverityLevel::INFO, " failed writes, " + std::to_string(tracks) + " tracks written"), 1);
    // Whatever was kept is written, once.
    ASSERT_TRUE(testsupport::waitUntil(
        [&]() {
            return database->rowCount("broadcast_message") == messages
                && database->rowCount("radar_telemetry") == telemetries && database->rowCount("tracks") == tracks;
        },
        waitTime))
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "succeed again after "), 3) << log.dump();
    // None but the stores' records of the failing writes, nothing dropped, and no warning of the driver.
    for (const auto& message : log.messages(SeverityLevel::ERROR)) {
        EXPECT_TRUE(message.find(": writes of source " + std::to_string(sourceId) + " fail, ") != std::string::npos
                    || message.find(": writes of source " + std::to_string(sourceId) + " still fail, ")
                           != std::string::npos)
            << message;
    }
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
}

// While the database takes no writes (SQLite locked by another connection, so that the feed's writes wait out
// their busy time-out holding the process's connection, PostgreSQL refusing every insert), the stores that hold
// nothing still write their empty batches and may fail to, yet report no outage of their own: nothing was kept,
// so nothing was lost and nothing needs telling, neither when the writes fail nor when they succeed again. The
// feed store, which keeps what it was sent, tells its outage as ever.
TEST_P(StoresOnAFullDiskTest, StoresWithNothingKeptReportNoOutage)
{
    const bool locked = GetParam() == Dialect::Sqlite;
    // A connection held by a waiting write is waited for this long, not a minute.
    qel::db::LockDatabase::setWaitTimeoutForTesting(300ms);
    const auto restoreWait =
        qScopeGuard([] { qel::db::LockDatabase::setWaitTimeoutForTesting(qel::db::LockDatabase::defaultWaitTimeout); });
    ASSERT_TRUE(locked ? database->refuseWrites("broadcast_message") : database->fillDisk());
    feedStore->start();
    telemetryStore->start();
    trackStore->start();
    // The feed alone is sent anything.
    QTimer feedOnly;
    QObject::connect(&feedOnly, &QTimer::timeout, [this]() {
        feedStore->storeBroadcastMessages({{"{\"n\":" + std::to_string(messages) + "}", time0.addMSecs(messages)}});
        ++messages;
    });
    feedOnly.start(20);
    const auto emptyFlushesAtLeast = [this](int times) {
        return testsupport::waitUntil([&]() { return flushes(kinds[1]) >= times && flushes(kinds[2]) >= times; },
                                      waitTime);
    };
    const bool flushed = emptyFlushesAtLeast(4)
        && testsupport::waitUntil([&]() { return log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: ") >= 1; },
                                  waitTime);
    feedOnly.stop();
    const std::string dumpWhileRefused = log.dump();
    // The locking session waits for the connection as long as the service would.
    qel::db::LockDatabase::setWaitTimeoutForTesting(qel::db::LockDatabase::defaultWaitTimeout);
    ASSERT_TRUE(locked ? database->takeWritesAgain("broadcast_message") : database->freeDisk());
    ASSERT_TRUE(flushed) << dumpWhileRefused;
    ASSERT_TRUE(testsupport::waitUntil(
        [&]() { return log.count(SeverityLevel::INFO, "BroadcastDatabaseStore: writes of source") == 1; }, waitTime))
        << log.dump();
    ASSERT_TRUE(emptyFlushesAtLeast(std::max(flushes(kinds[1]), flushes(kinds[2])) + 3)) << log.dump();

    for (const auto* owner : {"TelemetryDatabaseStore: ", "TrackDatabaseStore: "}) {
        SCOPED_TRACE(owner);
        for (const auto severity : {SeverityLevel::INFO, SeverityLevel::WARNING, SeverityLevel::ERROR}) {
            EXPECT_EQ(log.count(severity, owner), 0) << log.dump();
        }
    }
    for (const auto& message : log.messages(SeverityLevel::ERROR)) {
        EXPECT_EQ(message.rfind("BroadcastDatabaseStore: writes of source ", 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StoresOnAFullDiskTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace stores_on_a_full_disk_test
