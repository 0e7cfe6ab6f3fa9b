#include "httpconnector/WebSocketServer.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace websocketservertest {

using appkit::logger::SeverityLevel;
using PeerId = http::WebSocketServer::PeerId;

// Runs the test thread's events until the condition holds or the time is up; events posted from other
// threads wake it, and the timer wakes the last wait.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
        {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A client on the test thread that keeps what it is sent.
struct Client
{
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& message) { binary.push_back(message); });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString&) { ++texts; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool connected() const
    {
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    PeerId id() const
    {
        return QStringLiteral("%1:%2").arg(socket.localAddress().toString()).arg(socket.localPort());
    }

    QWebSocket socket;
    std::vector<QByteArray> binary;
    int texts = 0;
};

class WebSocketServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        // Queued onto the test thread, where the lists are read.
        QObject::connect(server.get(), &http::WebSocketServer::clientConnected, &receiver,
                         [this](const PeerId& id) { connectedIds.push_back(id); });
        QObject::connect(server.get(), &http::WebSocketServer::clientDisconnected, &receiver,
                         [this](const PeerId& id) { disconnectedIds.push_back(id); });
        server->listen();
        ASSERT_GT(server->port(), 0);
    }

    std::unique_ptr<Client> connectClient()
    {
        auto client = std::make_unique<Client>(server->port());
        const std::size_t before = connectedIds.size();
        EXPECT_TRUE(waitUntil([&] { return client->connected() && connectedIds.size() > before; }));
        return client;
    }

    testsupport::LogCapture log;
    QObject receiver;
    std::vector<PeerId> connectedIds;
    std::vector<PeerId> disconnectedIds;
    std::unique_ptr<http::WebSocketServer> server;
};

const QJsonObject playing{{QStringLiteral("type"), QStringLiteral("broadcast/playing")},
                          {QStringLiteral("data"), QStringLiteral("2026-12-16T01:00:00.000Z")}};

TEST_F(WebSocketServerTest, LivesOnAThreadOfItsOwnWithoutParent)
{
    EXPECT_EQ(server->parent(), nullptr);
    EXPECT_NE(server->thread(), QThread::currentThread());
    EXPECT_TRUE(log.contains(SeverityLevel::INFO,
                             "Websocket server listening on: 127.0.0.1:" + std::to_string(server->port())))
        << log.dump();
}

TEST_F(WebSocketServerTest, BroadcastReachesEveryClientAsOneBinaryMessage)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(connectClient());
    }
    ASSERT_EQ(connectedIds.size(), 3U);
    for (const auto& client : clients)
    {
        EXPECT_EQ(std::count(connectedIds.begin(), connectedIds.end(), client->id()), 1) << client->id().toStdString();
        EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Websocket client connected from: " + client->id().toStdString()))
            << log.dump();
    }

    const QJsonObject paused{{QStringLiteral("type"), QStringLiteral("broadcast/paused")},
                             {QStringLiteral("data"), QStringLiteral("2026-12-16T01:00:01.000Z")}};
    server->broadcast(playing);
    server->broadcast(paused);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->binary.size() == 2; });
    }));
    for (const auto& client : clients)
    {
        EXPECT_EQ(client->binary.at(0), QJsonDocument(playing).toJson(QJsonDocument::Compact));
        EXPECT_EQ(client->binary.at(1), QJsonDocument(paused).toJson(QJsonDocument::Compact));
        EXPECT_EQ(client->texts, 0);
    }
}

TEST_F(WebSocketServerTest, BroadcastWithoutClientsDoesNothing)
{
    EXPECT_NO_THROW(server->broadcast(playing));
    // A client that comes later does not get what was sent before it came.
    auto client = connectClient();
    server->broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("later")}});
    ASSERT_TRUE(waitUntil([&] { return !client->binary.empty(); }));
    ASSERT_EQ(client->binary.size(), 1U);
    EXPECT_EQ(client->binary.front(), QByteArray(R"({"type":"later"})"));
}

TEST_F(WebSocketServerTest, DisconnectedClientIsAnnouncedOnceAndGetsNoMore)
{
    auto staying = connectClient();
    auto leaving = connectClient();
    const PeerId leavingId = leaving->id();
    leaving->socket.close();
    ASSERT_TRUE(waitUntil([&] { return !disconnectedIds.empty(); }));
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{leavingId});
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Websocket client disconnected: "), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Websocket client disconnected: " + leavingId.toStdString()))
        << log.dump();

    server->broadcast(playing);
    ASSERT_TRUE(waitUntil([&] { return !staying->binary.empty(); }));
    EXPECT_TRUE(leaving->binary.empty());
    EXPECT_THROW(server->send(leavingId, playing), exception::MissingEntity);
}

TEST_F(WebSocketServerTest, SendReachesOneClient)
{
    auto first = connectClient();
    auto second = connectClient();
    server->send(first->id(), playing);
    // The marker follows on the same queue: when the second client has it, the first message was sent.
    server->broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("marker")}});
    ASSERT_TRUE(waitUntil([&] { return first->binary.size() == 2 && second->binary.size() == 1; }));
    EXPECT_EQ(first->binary.front(), QJsonDocument(playing).toJson(QJsonDocument::Compact));
    EXPECT_EQ(second->binary.front(), QByteArray(R"({"type":"marker"})"));

    try
    {
        server->send(QStringLiteral("127.0.0.1:1"), playing);
        FAIL() << "sent to a client that is not connected";
    }
    catch (const exception::MissingEntity& e)
    {
        ASSERT_NE(boost::get_error_info<exception::KeyInfo>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<exception::KeyInfo>(e), "127.0.0.1:1");
    }
}

TEST_F(WebSocketServerTest, ClosedServerSocketEmptiesTheTable)
{
    auto client = connectClient();
    const PeerId id = client->id();
    ASSERT_NO_THROW(server->send(id, playing));
    QMetaObject::invokeMethod(server.get(), "dropConnections", Qt::BlockingQueuedConnection);
    EXPECT_THROW(server->send(id, playing), exception::MissingEntity);
    // The socket is neither closed nor announced as gone, but is no longer sent to; a client that comes
    // afterwards is.
    auto later = connectClient();
    server->broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("marker")}});
    ASSERT_TRUE(waitUntil([&] { return !later->binary.empty() && !client->binary.empty(); }));
    EXPECT_EQ(client->binary, std::vector<QByteArray>{QJsonDocument(playing).toJson(QJsonDocument::Compact)});
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(disconnectedIds.empty());
}

TEST_F(WebSocketServerTest, WhatClientsSendIsIgnored)
{
    auto client = connectClient();
    client->socket.sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
    client->socket.sendBinaryMessage(QByteArray("\x01\x02", 2));
    server->broadcast(playing);
    ASSERT_TRUE(waitUntil([&] { return !client->binary.empty(); }));
    EXPECT_EQ(client->binary.size(), 1U);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(disconnectedIds.empty());
}

TEST_F(WebSocketServerTest, PortInUseFailsTheCallersListen)
{
    http::WebSocketServer second(http::ConnectionSettings{QStringLiteral("127.0.0.1"), server->port()});
    try
    {
        second.listen();
        FAIL() << "a second server listened on a port in use";
    }
    catch (const exception::NetworkError& e)
    {
        const std::string* text = boost::get_error_info<exception::ValueInfo>(e);
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(text->empty());
        const auto warnings = log.messages(SeverityLevel::WARNING);
        ASSERT_EQ(warnings.size(), 1U) << log.dump();
        EXPECT_EQ(warnings.front().rfind("Websocket server listen failed with ", 0), 0U) << warnings.front();
        EXPECT_NE(warnings.front().find("(" + *text + ")"), std::string::npos) << warnings.front();
    }
    EXPECT_EQ(second.port(), 0);
    // The first server still serves.
    auto client = connectClient();
    EXPECT_TRUE(client->connected());
}

struct HostCase
{
    const char* host;
    bool listens;
};

class WebSocketServerHosts : public ::testing::TestWithParam<HostCase>
{
};

// "localhost" is the local host only; other texts are addresses ("any" binds every interface and is left
// out here).
TEST_P(WebSocketServerHosts, HostTextSelectsTheAddress)
{
    testsupport::LogCapture log;
    http::WebSocketServer server(http::ConnectionSettings{QString::fromUtf8(GetParam().host), 0});
    if (!GetParam().listens)
    {
        EXPECT_THROW(server.listen(), exception::NetworkError);
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "Websocket server listen failed with "), 1) << log.dump();
        return;
    }
    server.listen();
    ASSERT_GT(server.port(), 0);
    Client client(server.port());
    EXPECT_TRUE(waitUntil([&] { return client.connected(); }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, WebSocketServerHosts,
                         ::testing::Values(HostCase{"localhost", true}, HostCase{"127.0.0.1", true},
                                           HostCase{"ANY", false}, HostCase{"Localhost", false},
                                           HostCase{"not an address", false}));

TEST_F(WebSocketServerTest, DestructionClosesTheClients)
{
    auto client = connectClient();
    bool closed = false;
    QObject::connect(&client->socket, &QWebSocket::disconnected, [&closed] { closed = true; });
    server.reset();
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(WebSocketServerTest, MessagesFromManyThreadsAllArrive)
{
    auto client = connectClient();
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
    {
        senders.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i)
            {
                server->broadcast(QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("i"), i}});
            }
        });
    }
    for (auto& sender : senders)
    {
        sender.join();
    }
    ASSERT_TRUE(waitUntil([&] { return client->binary.size() == threads * perThread; }))
        << client->binary.size();
    // Each thread's messages keep their order.
    std::vector<int> next(threads, 0);
    for (const QByteArray& message : client->binary)
    {
        const QJsonObject object = QJsonDocument::fromJson(message).object();
        const int t = object.value(QStringLiteral("t")).toInt();
        EXPECT_EQ(object.value(QStringLiteral("i")).toInt(), next.at(t)++);
    }
}

} // namespace websocketservertest
