/*
 * Checks when a WebsocketMessageCollector starts and stops with its device link, which messages it
 * passes to its subclass and when its handlers leave the link. The fixture joins a real
 * DeviceConnection to a fake device service; a recording subclass notes the calls it gets, and
 * signal spies keep the reported times. A collector made before the link connects starts by
 * itself. Messages cross a socket, so a case sends them, calls synced() and only then compares the
 * notes.
 */
#include "FakeDeviceService.h"

#include "archivecore/server/WebsocketMessageCollector.h"
#include "httpconnector/WebSocketClient.h"
#include "testsupport/LogCapture.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace websocket_message_collector_test {

using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using namespace std::chrono_literals;

constexpr int waitMs = 5000;

// Notes what the base asks of a subclass, in order: "start", "stop" and each message as "<type>:<n>".
class NotingCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    // The types are stored after the base constructor has run, so the base can ask for them only
    // later, through getTypeMessages().
    NotingCollector(DeviceConnection* connection, std::vector<std::string> types)
        : WebsocketMessageCollector(connection, nullptr)
        , types(std::move(types))
    {
    }

    std::vector<std::string> calls;

protected:
    std::vector<std::string> getTypeMessages() const override { return types; }
    void handleObject(const QJsonObject& message, const std::string& type) override
    {
        // The type noted is the one the base passes, not the one in the message; a message without
        // "n" counts as 0.
        calls.push_back(type + ":" + std::to_string(message.value("n").toInt()));
    }
    void startStore() override { calls.push_back("start"); }
    void stopStore() override { calls.push_back("stop"); }

private:
    std::vector<std::string> types;
};

// A real device link on this thread against the fake device service; restarts come quickly.
class WebsocketMessageCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zef::rest::ConnectionTimings timings;
        // One case waits for the link to come back, so the delay must lie well within waitMs: 100
        // ms against 5000 ms.
        timings.restartDelay = 100ms;
        connection = std::make_unique<DeviceConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("ArchiveClient"), nullptr, timings);
        // A handler of the test's own, so that a case knows when the messages sent before it were handled.
        connection->webSocketClient()->registerHandler(QStringLiteral("sync"), [this](const QJsonObject&) { ++syncs; });
    }

    void connectLink()
    {
        connection->start(false);
        // A failed ASSERT_TRUE returns from this helper only; the calling case runs on.
        ASSERT_TRUE(waitUntil([this]() { return connection->state() == DeviceConnectionState::CONNECTED; }, waitMs));
    }

    void send(const char* type, int n)
    {
        fake.sendText(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"n", n}}).toJson()));
    }

    // Every message sent before has been handled.
    bool synced()
    {
        // The target is fixed before sending: with syncs at 1 the call waits for 2, so an earlier
        // sync message cannot satisfy it.
        const int wanted = syncs + 1;
        send("sync", 0);
        return waitUntil([this, wanted]() { return syncs >= wanted; }, waitMs);
    }

    // Declared before the connection and so destroyed after it: the link ends while the service it
    // talks to still exists.
    FakeDeviceService fake;
    std::unique_ptr<DeviceConnection> connection;
    int syncs = 0;
};

TEST_F(WebsocketMessageCollectorTest, FollowsTheLinkThroughConnectedDisconnectedConnected)
{
    NotingCollector collector(connection.get(), {"tracks"});
    // The spies must exist before the link connects, since a QSignalSpy records only what is
    // emitted after it is made.
    QSignalSpy collecting(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::collecting);
    QSignalSpy stopped(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    const QDateTime before = QDateTime::currentDateTimeUtc();

    connectLink();
    // Checked without waiting: collecting has to be signalled by the time the connection is seen
    // as CONNECTED.
    ASSERT_EQ(collecting.count(), 1);
    fake.closeFeedClients();
    // The count is checked first because wait() looks for a new emission and would time out on one
    // that has already come.
    ASSERT_TRUE(stopped.count() == 1 || stopped.wait(waitMs));
    ASSERT_TRUE(collecting.count() == 2 || collecting.wait(waitMs));
    // The service must have its feed client back before the message below is sent, or nobody would
    // receive it.
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    send("tracks", 5);
    ASSERT_TRUE(synced());

    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(collector.calls, (std::vector<std::string>{"start", "stop", "start", "tracks:5"}));
    const QDateTime firstStart = collecting.at(0).at(0).toDateTime();
    const QDateTime stop = stopped.at(0).at(0).toDateTime();
    const QDateTime secondStart = collecting.at(1).at(0).toDateTime();
    EXPECT_EQ(firstStart.timeSpec(), Qt::UTC);
    // Equality is allowed in these comparisons because the times have millisecond resolution and
    // neighbouring events may share one.
    EXPECT_LE(before, firstStart);
    EXPECT_LE(firstStart, stop);
    EXPECT_LE(stop, secondStart);
}

// A period holds data up to its last message: it ends there, not when its end was noticed; without any message
// it ends where it began.
TEST_F(WebsocketMessageCollectorTest, APeriodEndsAtItsLastMessageOrWhereItBeganWithoutOne)
{
    NotingCollector collector(connection.get(), {"tracks"});
    QSignalSpy collecting(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::collecting);
    QSignalSpy stopped(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    connectLink();
    send("tracks", 1);
    ASSERT_TRUE(synced());
    const QDateTime afterLast = QDateTime::currentDateTimeUtc();
    // The clock moves on before the end, so that an end taken then would lie after the last message.
    ASSERT_TRUE(waitUntil([&]() { return QDateTime::currentDateTimeUtc() > afterLast; }, waitMs));
    collector.stop();
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_LE(collecting.at(0).at(0).toDateTime(), stopped.at(0).at(0).toDateTime());
    EXPECT_LE(stopped.at(0).at(0).toDateTime(), afterLast);

    // The link is still up, so collect() begins a second period at once.
    collector.collect();
    ASSERT_EQ(collecting.count(), 2);
    const QDateTime begun = collecting.at(1).at(0).toDateTime();
    ASSERT_TRUE(waitUntil([&]() { return QDateTime::currentDateTimeUtc() > begun; }, waitMs));
    collector.stop();
    ASSERT_EQ(stopped.count(), 2);
    // Exact equality holds because no message came in this period: its end repeats its beginning,
    // although the clock has moved on.
    EXPECT_EQ(stopped.at(1).at(0).toDateTime(), begun);
}

TEST_F(WebsocketMessageCollectorTest, CollectTwiceRegistersOnceAndStopWhileIdleDoesNothing)
{
    NotingCollector collector(connection.get(), {"tracks", "removetracks"});
    QSignalSpy collecting(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::collecting);
    QSignalSpy stopped(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    testsupport::LogCapture log;

    collector.stop();
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_TRUE(collector.calls.empty());

    // Connecting already starts the collector, which makes the collect() below the second one.
    connectLink();
    // A second registration of the same types would throw: the handlers are on the link once.
    EXPECT_NO_THROW(collector.collect());
    EXPECT_EQ(collecting.count(), 1);
    send("tracks", 1);
    send("removetracks", 2);
    // No handler is registered for this type, so it must leave no note and, as checked below, no
    // error in the log.
    send("other", 3);
    ASSERT_TRUE(synced());
    EXPECT_EQ(collector.calls, (std::vector<std::string>{"start", "tracks:1", "removetracks:2"}));
    EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
}

TEST_F(WebsocketMessageCollectorTest, CollectWhileNotConnectedWaitsForTheLink)
{
    NotingCollector collector(connection.get(), {"tracks"});
    QSignalSpy collecting(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::collecting);

    collector.collect();
    EXPECT_EQ(collecting.count(), 0);
    EXPECT_TRUE(collector.calls.empty());
    // Nothing was registered: the test may still take the type itself.
    EXPECT_NO_THROW(connection->webSocketClient()->registerHandler(QStringLiteral("tracks"), [](const QJsonObject&) {}));
    // The test's own handler has to go first: on connecting, the collector registers this type
    // itself, and a second registration would throw.
    connection->webSocketClient()->unregisterHandler(QStringLiteral("tracks"));

    connectLink();
    EXPECT_EQ(collecting.count(), 1);
    EXPECT_EQ(collector.calls, std::vector<std::string>{"start"});
}

TEST_F(WebsocketMessageCollectorTest, MessageAfterStopReachesNoHandlerUntilTheLinkConnectsAgain)
{
    NotingCollector collector(connection.get(), {"tracks"});
    QSignalSpy stopped(collector.collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    connectLink();
    send("tracks", 1);
    ASSERT_TRUE(synced());

    collector.stop();
    send("tracks", 2);
    // The sync message still arrives, so the link is up and "tracks:2" is absent because its
    // handler is gone.
    ASSERT_TRUE(synced());

    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(collector.calls, (std::vector<std::string>{"start", "tracks:1", "stop"}));
    // The type is free again.
    EXPECT_NO_THROW(connection->webSocketClient()->registerHandler(QStringLiteral("tracks"), [](const QJsonObject&) {}));
}

TEST_F(WebsocketMessageCollectorTest, EmptyTypeListTakesEveryMessageWithAnEmptyType)
{
    NotingCollector collector(connection.get(), {});
    connectLink();
    send("tracks", 1);
    send("radar/telemetry_parameter_data", 2);
    ASSERT_TRUE(synced());
    // With no types listed the type argument is empty, hence nothing before the colon. The ":0" is
    // the sync message, which reaches the collector as well as the fixture's handler.
    EXPECT_EQ(collector.calls, (std::vector<std::string>{"start", ":1", ":2", ":0"}));

    collector.stop();
    send("tracks", 3);
    ASSERT_TRUE(synced());
    EXPECT_EQ(collector.calls.back(), "stop");
}

TEST_F(WebsocketMessageCollectorTest, DestructionTakesTheHandlersOffWithoutStopping)
{
    auto collector = std::make_unique<NotingCollector>(connection.get(), std::vector<std::string>{"tracks"});
    QSignalSpy stopped(collector->collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    connectLink();

    // Destroyed while collecting. When the base destructor runs, the subclass part is already
    // gone, so a stop from there could not reach its stopStore().
    collector.reset();

    EXPECT_EQ(stopped.count(), 0);
    EXPECT_NO_THROW(connection->webSocketClient()->registerHandler(QStringLiteral("tracks"), [](const QJsonObject&) {}));
}

TEST_F(WebsocketMessageCollectorTest, IdleCollectorLeavesTheOthersHandlersOnTheLink)
{
    // This collector sees all messages, so it would show if destroying another one took its
    // handler off the link.
    NotingCollector everything(connection.get(), {});
    connectLink();
    // Made while the link is up, so it never collects; once stopped, a collector's handlers are off already.
    auto idle = std::make_unique<NotingCollector>(connection.get(), std::vector<std::string>{"tracks"});
    idle.reset();
    {
        NotingCollector stoppedOne(connection.get(), {"removetracks"});
        // The link is already up, so collecting has to be asked for; stop() then removes the
        // handler before the destructor runs.
        stoppedOne.collect();
        stoppedOne.stop();
    }

    send("tracks", 7);
    ASSERT_TRUE(synced());

    EXPECT_EQ(everything.calls, (std::vector<std::string>{"start", ":7", ":0"}));
}

} // namespace websocket_message_collector_test
