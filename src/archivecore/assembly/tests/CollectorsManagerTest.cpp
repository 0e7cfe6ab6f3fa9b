#include "ArchiveTestDatabase.h"
#include "FakeDeviceService.h"

#include "archivecore/assembly/CollectorsManager.h"
#include "testsupport/LogCapture.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace collectors_manager_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qel::archive::assembly::CollectorsManager;
using qel::archive::core::SourceSettings;
using testsupport::Dialect;
using testsupport::LogCapture;

constexpr int waitMs = 15000;
// The link tries an unreachable feed again after 5 s.
constexpr int reconnectWaitMs = 30000;

SourceSettings sourceOf(const QString& id, const QString& deviceId, const FakeDeviceService& fake)
{
    SourceSettings source;
    source.id = id;
    source.name = id.toStdString();
    source.deviceId = deviceId;
    source.http = fake.httpEndpoint();
    source.broadcast = fake.feedEndpoint();
    return source;
}

class CollectorsManagerTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        // A database manager of its own over the same settings file, as the service has one.
        dbManager.emplace();
    }
    void TearDown() override
    {
        manager.reset();
        dbManager.reset();
        database.reset();
    }

    void makeManager() { manager = std::make_unique<CollectorsManager>(&*dbManager, qel::archive::server::VideoCollector{}, nullptr); }

    long long sourceIdOf(const std::string& deviceId)
    {
        return database->queryNumber("SELECT source_id FROM " + database->table("sources") + " WHERE source_unique = '"
                                     + deviceId + "'");
    }
    long long openBroadcastIntervals(long long sourceId)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments") + " WHERE type_id = 0"
                                     + " AND segment_end IS NULL AND device_id = " + std::to_string(sourceId));
    }
    long long broadcastIntervals(long long sourceId)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments")
                                     + " WHERE type_id = 0 AND device_id = " + std::to_string(sourceId));
    }
    long long messages(long long sourceId)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("broadcast_message")
                                     + " WHERE source_id = " + std::to_string(sourceId));
    }
    bool collecting(const std::string& deviceId, int timeoutMs = waitMs)
    {
        return waitUntil(
            [&]() {
                const long long id = sourceIdOf(deviceId);
                return id >= 0 && openBroadcastIntervals(id) == 1;
            },
            timeoutMs);
    }
    // Sends the messages and then a text that is not JSON: once the link has logged its failure, every
    // message before it has been handed to the collectors.
    bool send(FakeDeviceService& fake, int count)
    {
        for (int i = 0; i < count; ++i) {
            fake.sendText(QStringLiteral(R"({ "type" : "other", "n" : %1 })").arg(i));
        }
        const int wanted = log.count(SeverityLevel::ERROR, "WebSocket message handling failed: ") + 1;
        fake.sendText(QStringLiteral("not json"));
        return waitUntil([&]() { return log.count(SeverityLevel::ERROR, "WebSocket message handling failed: ") >= wanted; },
                         waitMs);
    }

    std::unique_ptr<ArchiveTestDatabase> database;
    std::optional<qel::archive::db::ArchiveDbManager> dbManager;
    std::unique_ptr<CollectorsManager> manager;
    LogCapture log;
};

TEST_P(CollectorsManagerTest, AnUnreachableSourceIsConnectedAndCollectsOnceItsServiceComesUp)
{
    FakeDeviceService up;
    FakeDeviceService down;
    down.takeFeedDown();
    makeManager();
    manager->connectToSources({sourceOf("a", "dev-a", up), sourceOf("b", "dev-b", down)});
    ASSERT_TRUE(collecting("dev-a"));
    const long long a = sourceIdOf("dev-a");
    const long long b = sourceIdOf("dev-b");
    ASSERT_GE(b, 0) << "the unreachable source has its row too";
    ASSERT_TRUE(send(up, 5));
    EXPECT_EQ(broadcastIntervals(b), 0);
    EXPECT_EQ(messages(b), 0);

    ASSERT_TRUE(down.bringFeedBack());
    ASSERT_TRUE(collecting("dev-b", reconnectWaitMs));
    ASSERT_TRUE(send(down, 3));
    manager.reset();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Stopping collectors and collectors threads"));
    // Every last batch written, every interval closed.
    EXPECT_EQ(messages(a), 5);
    EXPECT_EQ(messages(b), 3);
    EXPECT_EQ(openBroadcastIntervals(a), 0);
    EXPECT_EQ(openBroadcastIntervals(b), 0);
    EXPECT_EQ(broadcastIntervals(b), 1);
    EXPECT_EQ(database->queryNumber("SELECT COUNT(*) FROM " + database->table("broadcast_message")
                                    + " WHERE message = '{\"n\":0,\"type\":\"other\"}'"),
              2);
}

TEST_P(CollectorsManagerTest, RemovalWhileConnectedWritesTheLastBatchAndClosesTheInterval)
{
    FakeDeviceService fake;
    makeManager();
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(collecting("dev-a"));
    const long long a = sourceIdOf("dev-a");
    ASSERT_TRUE(send(fake, 4));
    manager->removeSource("a");
    // A second removal under way does nothing more.
    manager->removeSource("a");
    ASSERT_TRUE(waitUntil([&]() { return messages(a) == 4 && openBroadcastIntervals(a) == 0; }, waitMs));
    ASSERT_TRUE(waitUntil([&]() { return fake.feedClients() == 0; }, waitMs));
    EXPECT_EQ(broadcastIntervals(a), 1);
    // Added again after the removal, it is built anew and collects.
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(collecting("dev-a"));
    EXPECT_EQ(broadcastIntervals(a), 2);
}

TEST_P(CollectorsManagerTest, RemoveAndAddAtOnceEndsWithTheSourceConnected)
{
    FakeDeviceService fake;
    makeManager();
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(collecting("dev-a"));
    const long long a = sourceIdOf("dev-a");
    manager->removeSource("a");
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(a) == 2 && openBroadcastIntervals(a) == 1; }, waitMs));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    EXPECT_EQ(fake.feedConnectionsSeen(), 2);
    ASSERT_TRUE(send(fake, 2));
    manager.reset();
    EXPECT_EQ(messages(a), 2);
    EXPECT_EQ(openBroadcastIntervals(a), 0);
}

TEST_P(CollectorsManagerTest, AConnectedIdOrAUsedDeviceIdIsNotBuiltAgain)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    manager->connectToSource(sourceOf("a", "dev-a", first));
    manager->connectToSource(sourceOf("a", "dev-a", second));
    manager->connectToSource(sourceOf("c", "dev-a", second));
    ASSERT_TRUE(collecting("dev-a"));
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "CollectorsManager: source 'a' is connected already"));
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "CollectorsManager: source 'c' is refused: its device id 'dev-a' is used by source 'a'"))
        << log.dump();
    EXPECT_EQ(second.feedConnectionsSeen(), 0);
    EXPECT_EQ(database->rowCount("sources"), 1);
}

TEST_P(CollectorsManagerTest, ConnectToSourcesFromAnotherThreadReturnsAtOnceAndConnectsLaterInListOrder)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    const std::vector<SourceSettings> sources{sourceOf("z", "dev-z", first), sourceOf("b", "dev-b", second)};
    std::thread caller([&]() { manager->connectToSources(sources); });
    caller.join();
    // Nothing ran yet: the call waits for this thread's loop.
    EXPECT_EQ(database->rowCount("sources"), 0);
    ASSERT_TRUE(collecting("dev-z"));
    ASSERT_TRUE(collecting("dev-b"));
    EXPECT_LT(sourceIdOf("dev-z"), sourceIdOf("dev-b"));
}

TEST_P(CollectorsManagerTest, ASourceWithoutDatabaseIdIsNotConnectedAndTriedAgainUntilItConnects)
{
    FakeDeviceService fake;
    FakeDeviceService removed;
    makeManager();
    manager->setConnectRetryInterval(200);
    // While the table is away no id can be found or made.
    ASSERT_TRUE(database->hideTable("sources"));
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    manager->connectToSource(sourceOf("r", "dev-r", removed));
    // Refused at once; a retry may already have come while the second source was being connected.
    EXPECT_GE(log.count(SeverityLevel::ERROR, "CollectorsManager: source 'a' (device 'dev-a') has no database id"), 1)
        << log.dump();
    // Tried again, and refused again, while the table stays away.
    ASSERT_TRUE(waitUntil(
        [&]() { return log.count(SeverityLevel::ERROR, "CollectorsManager: source 'a' (device 'dev-a')") >= 2; },
        waitMs));
    EXPECT_EQ(fake.feedConnectionsSeen(), 0);
    manager->removeSource("r");
    const int refusedR = log.count(SeverityLevel::ERROR, "CollectorsManager: source 'r' (device 'dev-r')");
    ASSERT_TRUE(database->restoreTable("sources"));
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(send(fake, 1));
    manager.reset();
    EXPECT_EQ(messages(sourceIdOf("dev-a")), 1);
    // The removed one is not tried any more.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "CollectorsManager: source 'r' (device 'dev-r')"), refusedR);
    EXPECT_EQ(sourceIdOf("dev-r"), -1);
    EXPECT_EQ(removed.feedConnectionsSeen(), 0);
}

TEST_P(CollectorsManagerTest, FeedsThatKeepSendingThroughRemovalAddAndShutdownLeaveEveryIntervalClosed)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    manager->connectToSources({sourceOf("a", "dev-a", first), sourceOf("b", "dev-b", second)});
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(collecting("dev-b"));
    int sent = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&]() {
        ++sent;
        first.sendText(QStringLiteral(R"({"type": "other", "n": %1})").arg(sent));
        second.sendText(QStringLiteral(R"({"type": "other", "n": %1})").arg(sent));
    });
    feed.start(1);
    ASSERT_TRUE(waitUntil([&]() { return sent >= 50; }, waitMs));
    manager->removeSource("a");
    manager->connectToSource(sourceOf("a", "dev-a", first));
    const long long a = sourceIdOf("dev-a");
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(a) == 2 && openBroadcastIntervals(a) == 1; }, waitMs));
    const int beforeShutdown = sent;
    ASSERT_TRUE(waitUntil([&]() { return sent >= beforeShutdown + 50; }, waitMs));
    manager.reset();
    feed.stop();
    const long long b = sourceIdOf("dev-b");
    EXPECT_EQ(openBroadcastIntervals(a), 0);
    EXPECT_EQ(openBroadcastIntervals(b), 0);
    EXPECT_EQ(broadcastIntervals(b), 1);
    // The source that ran throughout kept every message until its link stopped: nothing beyond what was sent.
    EXPECT_GT(messages(b), 50);
    EXPECT_LE(messages(b), sent);
    EXPECT_GT(messages(a), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, CollectorsManagerTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace collectors_manager_test
