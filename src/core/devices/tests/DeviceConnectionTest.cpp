/*
 * Exercises DeviceConnection against an in-process fake service that plays both the HTTP endpoint
 * and the message feed. One test runs the connection on a worker thread, from a queued start to
 * the teardown when that thread finishes. Another never starts it, and checks only its settings,
 * token and result signal. The last takes the feed down first and watches the retries. Signals are
 * recorded by QSignalSpy, and log text is checked through a LogCapture that exists before the
 * connection does.
 */
#include "FakeDeviceService.h"

#include "core/devices/DeviceConnection.h"

#include "httpconnector/HttpClient.h"
#include "httpconnector/WebSocketClient.h"
#include "testsupport/LogCapture.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace device_connection_test {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// Upper limit in milliseconds for each wait, so that a hang ends as a failed assertion.
constexpr int waitMs = 5000;

// Reads the first argument of each recorded signal, in order of emission. The values become plain
// ints, so a whole sequence can be compared with one list.
std::vector<int> states(const QSignalSpy& spy)
{
    std::vector<int> values;
    for (const auto& arguments : spy) {
        values.push_back(arguments.at(0).value<DeviceConnectionState::Value>());
    }
    return values;
}

TEST(DeviceConnection, RunsOnTheCollectorsThreadAndDeliversFeedMessagesThere)
{
    FakeDeviceService fake;
    LogCapture log;
    QThread thread;
    thread.setObjectName(QStringLiteral("DB_Collectors_test"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. The deleteLater connection below takes over its deletion.
    auto* connection = new DeviceConnection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"),
                                            nullptr);
    QSignalSpy changes(connection, &DeviceConnection::stateChanged);
    std::atomic<int> messages{0};
    // Written by the handler on the worker thread and read by the test thread, hence atomic. One
    // call on a wrong thread leaves it false for good.
    std::atomic<bool> onItsThread{true};
    connection->webSocketClient()->registerHandler(QStringLiteral("tracks"), [&](const QJsonObject&) {
        onItsThread = onItsThread && QThread::currentThread() == &thread;
        ++messages;
    });
    connection->moveToThread(&thread);
    // The order of these two connections matters: the connection has to be stopped before its
    // deletion is scheduled. Both run on the worker thread, which still handles deferred deletions
    // while it finishes.
    QObject::connect(&thread, &QThread::finished, connection, &DeviceConnection::stop);
    QObject::connect(&thread, &QThread::finished, connection, &QObject::deleteLater);
    thread.start();
    // The object now lives on the worker thread, so start is queued to that thread's event loop
    // instead of being called from here.
    QMetaObject::invokeMethod(connection, "start", Qt::QueuedConnection, Q_ARG(bool, false));

    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    ASSERT_TRUE(waitUntil([&changes]() { return changes.count() == 2; }, waitMs)) << log.dump();
    EXPECT_EQ(states(changes), (std::vector<int>{DeviceConnectionState::CONNECTING, DeviceConnectionState::CONNECTED}));
    fake.sendText(R"({"type": "tracks", "data": []})");
    // No handler is registered for this type. Reaching two messages below therefore needs both
    // "tracks" messages, the one after this included.
    fake.sendText(R"({"type": "removetracks", "data": []})");
    fake.sendText(R"({"type": "tracks", "data": []})");
    ASSERT_TRUE(waitUntil([&messages]() { return messages == 2; }, waitMs));
    EXPECT_TRUE(onItsThread);

    thread.quit();
    // Once the thread has ended the connection is deleted, so nothing below may use the pointer.
    ASSERT_TRUE(thread.wait(waitMs));
    ASSERT_TRUE(waitUntil([&fake]() { return fake.feedClients() == 0; }, waitMs));
    // 1000 is the WebSocket code for a normal closure: the link was closed in an orderly way, not
    // just dropped.
    EXPECT_EQ(fake.feedCloseCodes(), std::vector<int>{1000});
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Device ArchiveClient state set to CONNECTED")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Device ArchiveClient state set to DISCONNECTED")) << log.dump();
}

TEST(DeviceConnection, NetworkSettingsAreAnnouncedEvenWhenEqual_TokenAndResults)
{
    FakeDeviceService fake;
    DeviceConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr);
    EXPECT_EQ(connection.state(), DeviceConnectionState::DISCONNECTED);
    EXPECT_EQ(connection.networkSettings(), fake.httpEndpoint());
    EXPECT_EQ(connection.webSocketSettings(), fake.feedEndpoint());
    QSignalSpy settings(&connection, &DeviceConnection::settingsChanged);
    connection.setNetworkSettings(fake.httpEndpoint());
    const http::ConnectionSettings other{QStringLiteral("10.0.0.7"), 8080};
    connection.setNetworkSettings(other);
    // Two calls give two signals, although the first call passed the endpoint already set. Index 1
    // below is thus the change to the other endpoint.
    ASSERT_EQ(settings.count(), 2);
    EXPECT_EQ(settings.at(1).at(0).value<http::ConnectionSettings>(), other);
    EXPECT_EQ(connection.networkSettings(), other);
    EXPECT_EQ(connection.httpClient()->networkSettings(), other);
    EXPECT_EQ(connection.state(), DeviceConnectionState::DISCONNECTED);

    const http::Token token{QStringLiteral("t"), std::chrono::steady_clock::now() + 60s};
    connection.setAccessToken(token);
    EXPECT_EQ(connection.accessToken(), token);
    EXPECT_EQ(connection.httpClient()->authToken(), QStringLiteral("t"));

    QSignalSpy results(&connection, &DeviceConnection::operationResultReceived);
    connection.reportOperationResult(QStringLiteral("device/get_device_id"), qelcore::OperationResult::SUCCESS);
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results.at(0).at(1).value<qelcore::OperationResult::Value>(), qelcore::OperationResult::SUCCESS);
}

TEST(DeviceConnection, UnreachableDeviceIsTriedAgainAfterEachDelay)
{
    FakeDeviceService fake;
    // Done before the connection is created, so that even its first attempt is refused.
    fake.takeFeedDown();
    LogCapture log;
    zef::rest::ConnectionTimings timings;
    // Short enough for three attempts to fit well within waitMs.
    timings.restartDelay = 100ms;
    DeviceConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr,
                                timings);
    QSignalSpy changes(&connection, &DeviceConnection::stateChanged);
    connection.start();
    // Each failed attempt gives two changes, CONNECTING and then DISCONNECTED, so six changes mean
    // three attempts.
    ASSERT_TRUE(waitUntil([&changes]() { return changes.count() >= 6; }, waitMs));
    connection.stop();
    const auto seen = states(changes);
    // Visits the pairs at 0, 2 and 4. Later entries are ignored, since another attempt or the stop
    // may have added some.
    for (std::size_t i = 0; i + 1 < 6; i += 2) {
        EXPECT_EQ(seen[i], DeviceConnectionState::CONNECTING);
        EXPECT_EQ(seen[i + 1], DeviceConnectionState::DISCONNECTED);
    }
    EXPECT_GE(log.count(SeverityLevel::INFO, "Device ArchiveClient websocket error: Connection refused occurred for "), 3)
        << log.dump();
    EXPECT_GE(log.count(SeverityLevel::DEBUG, "Device ArchiveClient trying to open websocket connection to "), 3);
}

} // namespace device_connection_test
