#include "FakeDeviceService.h"

#include "rest/ConnectionState.h"
#include "rest/HttpWsConnection.h"
#include "rest/OperationResult.h"

#include "httpconnector/HttpClient.h"
#include "httpconnector/WebSocketClient.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace http_ws_connection_test {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using testsupport::LogCapture;
using zef::rest::ConnectionState;
using zef::rest::ConnectionTimings;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;
using namespace std::chrono_literals;

constexpr int waitMs = 5000;

std::vector<int> states(const QSignalSpy& spy)
{
    std::vector<int> values;
    for (const auto& arguments : spy) {
        values.push_back(arguments.at(0).value<ConnectionState::Value>());
    }
    return values;
}

bool waitForState(const HttpWsConnection& connection, ConnectionState::Value state)
{
    return waitUntil([&connection, state]() { return connection.state() == state; }, waitMs);
}

TEST(HttpWsConnection, UnusableHttpEndpointIsLoggedOnceAndLeavesTheConnectionIdle)
{
    FakeDeviceService fake;
    LogCapture log;
    HttpWsConnection connection({QString(), 80}, fake.feedEndpoint(), QStringLiteral("action"), nullptr);
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    connection.start(false);
    EXPECT_EQ(connection.step(), HttpWsConnection::InfoRequest);
    ASSERT_TRUE(waitUntil([&connection]() { return connection.step() == HttpWsConnection::Idle; }, waitMs));
    EXPECT_EQ(log.messages(SeverityLevel::WARNING), std::vector<std::string>{"Connection action address is not set"});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(connection.state(), ConnectionState::DISCONNECTED);
    EXPECT_EQ(fake.feedConnectionsSeen(), 0);
}

TEST(HttpWsConnection, StartConnectsAtOnceAndASecondStartDoesNothing)
{
    FakeDeviceService fake;
    LogCapture log;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr);
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    EXPECT_EQ(connection.state(), ConnectionState::DISCONNECTED);
    connection.start();
    connection.start(true);
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED)) << log.dump();
    connection.start();
    EXPECT_EQ(states(changes), (std::vector<int>{ConnectionState::CONNECTING, ConnectionState::CONNECTED}));
    EXPECT_EQ(connection.step(), HttpWsConnection::OpenWS);
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    EXPECT_EQ(fake.feedConnectionsSeen(), 1);
    const std::string url = "ws://127.0.0.1:" + std::to_string(fake.feedEndpoint().port);
    // A try is told by its outcome; its start is DEBUG.
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Connection action trying to open websocket connection to " + url));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Connection action websocket connected to " + url));
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Connection action state set to CONNECTING"));
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Connection action state set to CONNECTED"));
}

TEST(HttpWsConnection, DelayedStartOpensTheSocketNoSoonerThanTheRestartDelay)
{
    FakeDeviceService fake;
    ConnectionTimings timings;
    timings.restartDelay = 300ms;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    QElapsedTimer elapsed;
    elapsed.start();
    connection.start(true);
    EXPECT_EQ(connection.step(), HttpWsConnection::Delay);
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    EXPECT_GE(elapsed.elapsed(), 300);
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
}

TEST(HttpWsConnection, PeerThatStopsAnsweringPingsIsReconnectedAtOnceAfterThePongDeadline)
{
    FakeDeviceService fake;
    LogCapture log;
    ConnectionTimings timings;
    // Each ping restarts the pong deadline, so the deadline is the shorter.
    timings.pingInterval = 200ms;
    timings.pongTimeout = 100ms;
    // Far longer than the test: a reconnection by way of the delay would not come in time.
    timings.restartDelay = 60s;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    const std::string url = "ws://127.0.0.1:" + std::to_string(fake.feedEndpoint().port);
    ASSERT_TRUE(waitUntil([&log]() { return log.count(SeverityLevel::TRACE, " pong ") >= 2; }, waitMs)) << log.dump();
    EXPECT_EQ(
        log.count(SeverityLevel::TRACE, "Connection action ping " + url), log.count(SeverityLevel::TRACE, " ping "));

    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    QElapsedTimer silent;
    silent.start();
    fake.silenceFeedClients();
    ASSERT_TRUE(waitUntil([&log]() { return log.count(SeverityLevel::ERROR, " pong timeout ") > 0; }, waitMs));
    // At most one ping interval and one pong deadline after the peer fell silent.
    EXPECT_LE(silent.elapsed(), 200 + 100 + 500);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Connection action pong timeout " + url));
    ASSERT_TRUE(waitUntil([&fake]() { return fake.feedConnectionsSeen() >= 2; }, waitMs));
    // The peer may see the new socket before the connection reports its states: wait for those.
    ASSERT_TRUE(waitUntil([&changes]() { return states(changes).size() >= 3; }, waitMs));
    EXPECT_EQ(states(changes), (std::vector<int>{ConnectionState::DISCONNECTED, ConnectionState::CONNECTING,
                                                 ConnectionState::CONNECTED}));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, " pong timeout "), 1);
}

// A connection to the fake with a ping every second and a pong deadline of 800 ms (shorter than the interval, so
// that the deadline of a ping can pass before the next ping restarts it); every message handed on is kept.
class PacedFeed : public ::testing::Test
{
protected:
    void connect(std::chrono::milliseconds restartDelay)
    {
        ConnectionTimings timings;
        timings.pingInterval = 1000ms;
        timings.pongTimeout = 800ms;
        timings.restartDelay = restartDelay;
        connection = std::make_unique<HttpWsConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("radar7"), nullptr, timings);
        connection->webSocketClient()->registerHandler(
            [this](const QJsonObject&) { handed.push_back(connection->webSocketClient()->currentMessage()); });
        connection->start();
        ASSERT_TRUE(waitForState(*connection, ConnectionState::CONNECTED));
        ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    }

    FakeDeviceService fake;
    LogCapture log;
    std::unique_ptr<HttpWsConnection> connection;
    std::vector<QByteArray> handed;
};

// A pong sent behind a large message comes only after it: while the message's bytes keep coming the peer is
// answering, and the message is handed on whole on the feed it came by, however much longer than the pong
// deadline it takes to come.
TEST_F(PacedFeed, AMessageLongerInComingThanThePongDeadlineIsHandedOnAndTheFeedKept)
{
    ASSERT_NO_FATAL_FAILURE(connect(100ms));

    // 3 MiB at 16 KiB every 20 ms: at least 3.8 s in coming, past a ping and its deadline however fast the
    // machine is; a pause of the machine up to the deadline between two pieces is still no silence.
    fake.paceFeed(16 * 1024, 20ms);
    const QByteArray head = R"({"type":"big","text":")";
    const QByteArray big = head + QByteArray(3 * 1024 * 1024 - head.size() - 2, 'x') + R"("})";
    const QByteArray next = R"({"type":"next"})";
    fake.sendText(QString::fromUtf8(big));
    fake.sendText(QString::fromUtf8(next));
    // A time-out, not a speed.
    ASSERT_TRUE(waitUntil(
        [&]() { return handed.size() >= 2 || log.count(SeverityLevel::ERROR, " pong timeout ") > 0; }, 60000))
        << log.dump();

    EXPECT_EQ(handed, (std::vector<QByteArray>{big, next}));
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_EQ(fake.feedConnectionsSeen(), 1);
    EXPECT_EQ(connection->state(), ConnectionState::CONNECTED);
    // The deadlines that passed while the message came were those of pings sent then.
    EXPECT_GE(log.count(SeverityLevel::TRACE, "Connection radar7 ping "), 3) << log.dump();

    // Once the feed is quick again, the pings are answered as before.
    fake.paceFeed(0, 0ms);
    const int pongs = log.count(SeverityLevel::TRACE, "Connection radar7 pong ");
    ASSERT_TRUE(waitUntil(
        [&]() { return log.count(SeverityLevel::TRACE, "Connection radar7 pong ") > pongs; }, waitMs));
    EXPECT_EQ(fake.feedConnectionsSeen(), 1);
}

// The bytes of a message keep the feed only while they come: a peer that falls silent in the middle of one is
// reconnected at the pong deadline, with its ERROR, and nothing of the message is handed on.
TEST_F(PacedFeed, PeerSilentInTheMiddleOfAMessageIsReconnectedAtThePongDeadline)
{
    ASSERT_NO_FATAL_FAILURE(connect(60s));

    // 8 MiB at 16 KiB every 20 ms: at least 10 s in coming, far beyond the silence below.
    fake.paceFeed(16 * 1024, 20ms);
    const QByteArray head = R"({"type":"big","text":")";
    fake.sendText(QString::fromUtf8(head + QByteArray(8 * 1024 * 1024, 'x') + R"("})"));
    ASSERT_TRUE(waitUntil([this]() { return log.count(SeverityLevel::TRACE, " ping ") >= 1; }, waitMs));
    QElapsedTimer silent;
    silent.start();
    fake.silenceFeedClients();
    ASSERT_TRUE(waitUntil([this]() { return log.count(SeverityLevel::ERROR, " pong timeout ") > 0; }, waitMs))
        << log.dump();
    // At most one ping interval and one deadline after the last byte.
    EXPECT_LE(silent.elapsed(), 1000 + 800 + 1000);
    ASSERT_TRUE(waitUntil([this]() { return fake.feedConnectionsSeen() >= 2; }, waitMs));
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Connection radar7 pong timeout ws://127.0.0.1:"), 1) << log.dump();
}

TEST(HttpWsConnection, PeerThatClosesAndComesBackIsReconnectedAfterEachDelay)
{
    FakeDeviceService fake;
    LogCapture log;
    ConnectionTimings timings;
    timings.restartDelay = 150ms;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);

    fake.takeFeedDown();
    // The loss, then two refused attempts.
    ASSERT_TRUE(waitUntil([&changes]() { return changes.count() >= 5; }, waitMs)) << log.dump();
    ASSERT_TRUE(fake.bringFeedBack());
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));

    // Lost, then at least two failed attempts (connecting, disconnected), then the one that got through.
    const auto seen = states(changes);
    ASSERT_GE(seen.size(), 6U);
    EXPECT_EQ(seen.front(), ConnectionState::DISCONNECTED);
    for (std::size_t i = 1; i + 2 < seen.size(); i += 2) {
        EXPECT_EQ(seen[i], ConnectionState::CONNECTING) << i;
        EXPECT_EQ(seen[i + 1], ConnectionState::DISCONNECTED) << i;
    }
    EXPECT_EQ(seen[seen.size() - 2], ConnectionState::CONNECTING);
    EXPECT_EQ(seen.back(), ConnectionState::CONNECTED);
    EXPECT_GE(log.count(SeverityLevel::INFO, " occurred for ws://127.0.0.1:"), 2);
}

// The records of INFO and above that name the feed's address while a connection to a feed that fails each try makes
// three tries and begins a fourth.
std::vector<std::string> recordsOfThreeTries(const FakeDeviceService& fake, const http::ConnectionSettings& feed,
                                             const LogCapture& log)
{
    ConnectionTimings timings;
    timings.restartDelay = 150ms;
    HttpWsConnection connection(fake.httpEndpoint(), feed, QStringLiteral("action"), nullptr, timings);
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    connection.start();
    const auto tries = [&changes]() {
        const std::vector<int> seen = states(changes);
        return std::count(seen.begin(), seen.end(), static_cast<int>(ConnectionState::CONNECTING));
    };
    EXPECT_TRUE(waitUntil([&]() { return tries() >= 4; }, waitMs)) << log.dump();
    connection.stop();
    const std::string url = "ws://127.0.0.1:" + std::to_string(feed.port);
    std::vector<std::string> named;
    for (const auto& record : log.records()) {
        if (record.message.find(url) != std::string::npos && record.severity >= SeverityLevel::INFO) {
            named.push_back(record.message);
        }
    }
    return named;
}

// A device that is down refuses each try: one record a try, naming the system's reason, not the socket's
// follow-up errors.
TEST(HttpWsConnection, APeerThatRefusesIsOneRecordATryNamingTheRefusal)
{
    FakeDeviceService fake;
    fake.takeFeedDown();
    LogCapture log;
    const std::vector<std::string> named = recordsOfThreeTries(fake, fake.feedEndpoint(), log);
    EXPECT_EQ(log.dump().find("Socket is not connected"), std::string::npos) << log.dump();
    ASSERT_GE(named.size(), 3U) << log.dump();
    ASSERT_LE(named.size(), 4U) << log.dump();
    const std::string url = "ws://127.0.0.1:" + std::to_string(fake.feedEndpoint().port);
    for (const auto& record : named) {
        EXPECT_EQ(record, "Connection action websocket error: Connection refused occurred for " + url) << log.dump();
    }
}

// A peer that answers but refuses the WebSocket handshake (here with an accept key that is not the client's): Qt
// gives it the code of a refused connection, yet the try's one record names what the peer answered.
TEST(HttpWsConnection, AHandshakeThePeerRefusesIsOneRecordATryNamingWhatItAnswered)
{
    FakeDeviceService fake;
    QTcpServer feed;
    ASSERT_TRUE(feed.listen(QHostAddress::LocalHost));
    QObject::connect(&feed, &QTcpServer::newConnection, &feed, [&feed] {
        while (QTcpSocket* socket = feed.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (socket->readAll().contains("\r\n\r\n")) {
                    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: bm90IHRoZSBjbGllbnQncyBrZXk=\r\n\r\n");
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    LogCapture log;
    const std::vector<std::string> named =
        recordsOfThreeTries(fake, {QStringLiteral("127.0.0.1"), static_cast<int>(feed.serverPort())}, log);
    ASSERT_GE(named.size(), 3U) << log.dump();
    ASSERT_LE(named.size(), 4U) << log.dump();
    for (const auto& record : named) {
        EXPECT_EQ(record.find("Connection refused"), std::string::npos) << log.dump();
        EXPECT_EQ(record.rfind("Connection action websocket error: ", 0), 0U) << log.dump();
    }
}

TEST(HttpWsConnection, PeerClosingTheSocketIsFollowedByOneRestartAfterTheDelay)
{
    FakeDeviceService fake;
    ConnectionTimings timings;
    timings.restartDelay = 200ms;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    fake.closeFeedClients();
    ASSERT_TRUE(waitForState(connection, ConnectionState::DISCONNECTED));
    ASSERT_TRUE(waitUntil([&fake]() { return fake.feedConnectionsSeen() == 2; }, waitMs));
    EXPECT_GE(elapsed.elapsed(), 200);
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    EXPECT_EQ(states(changes), (std::vector<int>{ConnectionState::DISCONNECTED, ConnectionState::CONNECTING,
                                                 ConnectionState::CONNECTED}));
}

TEST(HttpWsConnection, StopClosesNormallyOnceAndRestartsNothing)
{
    FakeDeviceService fake;
    ConnectionTimings timings;
    timings.restartDelay = 50ms;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    QSignalSpy changes(&connection, &HttpWsConnection::stateChanged);
    connection.stop();
    EXPECT_EQ(connection.step(), HttpWsConnection::Idle);
    ASSERT_TRUE(waitUntil([&fake]() { return fake.feedClients() == 0; }, waitMs));
    EXPECT_EQ(fake.feedCloseCodes(), std::vector<int>{1000});
    // Longer than the restart delay: a restart would have opened a new socket by now.
    EXPECT_FALSE(waitUntil([&fake]() { return fake.feedConnectionsSeen() > 1; }, 300));
    EXPECT_EQ(states(changes), std::vector<int>{ConnectionState::DISCONNECTED});
    EXPECT_EQ(connection.step(), HttpWsConnection::Idle);
}

TEST(HttpWsConnection, NewWebSocketEndpointReconnectsAtOnce_SameEndpointsChangeNothing)
{
    FakeDeviceService fake;
    FakeDeviceService other;
    ConnectionTimings timings;
    timings.restartDelay = 60s;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("action"), nullptr, timings);
    QSignalSpy httpChanges(&connection, &HttpWsConnection::httpSettingsChanged);
    QSignalSpy feedChanges(&connection, &HttpWsConnection::webSocketSettingsChanged);
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));

    connection.setHttpSettings(fake.httpEndpoint());
    connection.setWebSocketSettings(fake.feedEndpoint());
    EXPECT_EQ(httpChanges.count(), 0);
    EXPECT_EQ(feedChanges.count(), 0);

    connection.setHttpSettings(other.httpEndpoint());
    ASSERT_EQ(httpChanges.count(), 1);
    EXPECT_EQ(httpChanges.at(0).at(0).value<http::ConnectionSettings>(), other.httpEndpoint());
    EXPECT_EQ(connection.httpSettings(), other.httpEndpoint());
    EXPECT_EQ(connection.httpClient()->networkSettings(), other.httpEndpoint());
    EXPECT_EQ(connection.state(), ConnectionState::CONNECTED);

    connection.setWebSocketSettings(other.feedEndpoint());
    ASSERT_EQ(feedChanges.count(), 1);
    EXPECT_EQ(connection.webSocketSettings(), other.feedEndpoint());
    ASSERT_TRUE(other.waitForFeedClients(1, waitMs));
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    ASSERT_TRUE(waitUntil([&fake]() { return fake.feedClients() == 0; }, waitMs));
}

TEST(HttpWsConnection, AccessTokenGoesToTheHttpClientAndResultsAreReported)
{
    HttpWsConnection connection({QStringLiteral("127.0.0.1"), 1}, {}, QStringLiteral("action"), nullptr);
    http::Token token{QStringLiteral("abc"), std::chrono::steady_clock::now() + 10s};
    connection.setAccessToken(token);
    EXPECT_EQ(connection.accessToken(), token);
    EXPECT_EQ(connection.httpClient()->authToken(), QStringLiteral("abc"));
    QSignalSpy results(&connection, &HttpWsConnection::operationResultReceived);
    connection.reportOperationResult(QStringLiteral("rule/find_all"), OperationResult::NOT_PERMITTED);
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results.at(0).at(0).toString(), QStringLiteral("rule/find_all"));
    EXPECT_EQ(results.at(0).at(1).value<OperationResult::Value>(), OperationResult::NOT_PERMITTED);
}

struct FeedBoundCase
{
    const char* name;
    // What the feed sends first, with a bound of 1024 bytes.
    int bytes;
    bool binary;
    bool refused;
};

std::ostream& operator<<(std::ostream& os, const FeedBoundCase& c)
{
    return os << c.name;
}

class FeedBound : public ::testing::TestWithParam<FeedBoundCase>
{
protected:
    void SetUp() override
    {
        zef::rest::ConnectionEngine::setMaxMessageBytes(bound);
    }
    void TearDown() override
    {
        zef::rest::ConnectionEngine::setMaxMessageBytes(zef::rest::ConnectionEngine::defaultMaxMessageBytes);
    }

    static constexpr int bound = 1024;
};

// A feed message above the bound is refused before it is read whole: the feed closes ("too much data") with one
// WARNING naming the source and the bound, none of it reaches the handlers, and the feed is opened again after
// the restart delay, as after a drop; the next message comes through.
TEST_P(FeedBound, AMessageAboveTheBoundReopensTheFeedAndIsNotHandedOn)
{
    FakeDeviceService fake;
    LogCapture log;
    ConnectionTimings timings;
    timings.restartDelay = 100ms;
    HttpWsConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("radar7"), nullptr, timings);
    std::vector<QByteArray> handed;
    connection.webSocketClient()->registerHandler(
        [&](const QJsonObject&) { handed.push_back(connection.webSocketClient()->currentMessage()); });
    connection.start();
    ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));

    const QByteArray head = R"({"type":"big","text":")";
    const QByteArray first = head + QByteArray(GetParam().bytes - head.size() - 2, 'x') + R"("})";
    ASSERT_EQ(first.size(), GetParam().bytes);
    if (GetParam().binary) {
        fake.sendBinary(first);
    } else {
        fake.sendText(QString::fromUtf8(first));
    }
    if (GetParam().refused) {
        ASSERT_TRUE(waitUntil([&fake]() { return fake.feedConnectionsSeen() == 2; }, waitMs)) << log.dump();
        ASSERT_TRUE(waitForState(connection, ConnectionState::CONNECTED));
        ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    }
    const QByteArray next = R"({"type":"next"})";
    fake.sendText(QString::fromUtf8(next));
    ASSERT_TRUE(waitUntil([&handed, &next]() { return !handed.empty() && handed.back() == next; }, waitMs))
        << log.dump();
    const std::vector<QByteArray> expected =
        GetParam().refused ? std::vector<QByteArray>{next} : std::vector<QByteArray>{first, next};
    EXPECT_EQ(handed, expected);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (!GetParam().refused) {
        EXPECT_TRUE(warnings.empty()) << log.dump();
        EXPECT_EQ(fake.feedConnectionsSeen(), 1);
        return;
    }
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front().rfind("Connection radar7 feed message refused, above 1024 bytes, from ws://127.0.0.1:", 0),
              0U)
        << warnings.front();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FeedBound,
                         ::testing::Values(FeedBoundCase{"TextAtTheBound", 1024, false, false},
                                           FeedBoundCase{"BinaryAtTheBound", 1024, true, false},
                                           FeedBoundCase{"TextOneByteAbove", 1025, false, true},
                                           FeedBoundCase{"BinaryFarAbove", 1024 * 1024, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CodeCase
{
    int code;
    OperationResult::Value result;
};

std::ostream& operator<<(std::ostream& os, const CodeCase& c)
{
    return os << c.code;
}

class ToOperationResult : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(ToOperationResult, MapsTheStatus)
{
    EXPECT_EQ(zef::rest::toOperationResult(static_cast<http::HttpCode>(GetParam().code)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ToOperationResult,
                         ::testing::Values(CodeCase{200, OperationResult::SUCCESS},
                                           CodeCase{401, OperationResult::UNAUTHORIZED},
                                           CodeCase{403, OperationResult::NOT_PERMITTED},
                                           CodeCase{404, OperationResult::UNKNOWN},
                                           CodeCase{500, OperationResult::UNKNOWN},
                                           CodeCase{2, OperationResult::UNKNOWN},
                                           CodeCase{204, OperationResult::UNKNOWN}));

struct TextCase
{
    int value;
    const char* key;
    const char* display;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c)
{
    return os << c.value;
}

class ConnectionStateTexts : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(ConnectionStateTexts, KeyAndDisplayText)
{
    const auto& c = GetParam();
    const auto value = static_cast<ConnectionState::Value>(c.value);
    EXPECT_EQ(ConnectionState::toQString(value).toStdString(), c.key);
    EXPECT_EQ(ConnectionState::toDisplayString(value).toStdString(), c.display);
    if (*c.key) {
        EXPECT_EQ(ConnectionState::fromQString(QString::fromLatin1(c.key)), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionStateTexts,
                         ::testing::Values(TextCase{0, "DISCONNECTED", "Disconnected"},
                                           TextCase{1, "CONNECTING", "Connecting"},
                                           TextCase{2, "CONNECTED", "Connected"},
                                           TextCase{7, "", "Invalid value"}));

class OperationResultTexts : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(OperationResultTexts, KeyAndDisplayText)
{
    const auto& c = GetParam();
    const auto value = static_cast<OperationResult::Value>(c.value);
    EXPECT_EQ(OperationResult::toQString(value).toStdString(), c.key);
    EXPECT_EQ(OperationResult::toDisplayString(value).toStdString(), c.display);
    if (*c.key) {
        EXPECT_EQ(OperationResult::fromQString(QString::fromLatin1(c.key)), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, OperationResultTexts,
                         ::testing::Values(TextCase{0, "UNKNOWN", "Unknown"}, TextCase{1, "SUCCESS", "Success"},
                                           TextCase{2, "UNAUTHORIZED", "Unauthorized"},
                                           TextCase{3, "NOT_PERMITTED", "Not permitted"},
                                           TextCase{4, "", "Invalid value"}));

TEST(ConnectionStateTexts, DisplayTextIsNoKey)
{
    EXPECT_THROW(ConnectionState::fromQString(QStringLiteral("Connected")), exception::StringParseFailed<QString>);
    EXPECT_THROW(OperationResult::fromQString(QStringLiteral("success")), exception::StringParseFailed<QString>);
}

} // namespace http_ws_connection_test
