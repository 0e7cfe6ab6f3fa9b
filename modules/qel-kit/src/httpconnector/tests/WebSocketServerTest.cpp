#include "httpconnector/WebSocketServer.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TrimTrap.h"
#include "testsupport/WaitUntil.h"

#include "log/QtMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace websocketservertest {

using appkit::logger::SeverityLevel;
using PeerId = http::WebSocketServer::PeerId;

// The kit's wait wakes every 50 ms: a single wake at the deadline may come early, as coarse timers do, and
// leave the last wait without an event.
using testsupport::waitUntil;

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
        startServer({});
    }

    // A server of its own bounds in place of the one there was.
    void startServer(const http::WebSocketServerBounds& bounds)
    {
        server.reset();
        server = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                         bounds);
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
        // An ERROR, as the HTTP server's FATAL: the service cannot run without it.
        EXPECT_EQ(log.messages(SeverityLevel::WARNING).size(), 0U) << log.dump();
        const auto warnings = log.messages(SeverityLevel::ERROR);
        ASSERT_EQ(warnings.size(), 1U) << log.dump();
        EXPECT_EQ(warnings.front().rfind("Websocket server listen failed with ", 0), 0U) << warnings.front();
        EXPECT_NE(warnings.front().find("(" + *text + ")"), std::string::npos) << warnings.front();
        // The address, the port and the system's reason, as the HTTP server names them.
        const std::string named = "Can't listen host: 127.0.0.1 port: " + std::to_string(server->port())
                                  + ": Address already in use";
        ASSERT_GE(warnings.front().size(), named.size()) << warnings.front();
        EXPECT_EQ(warnings.front().substr(warnings.front().size() - named.size()), named) << warnings.front();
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
        EXPECT_EQ(log.count(SeverityLevel::ERROR, "Websocket server listen failed with "), 1) << log.dump();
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

// A client over a plain TCP socket, for what QWebSocket never does: frames too large, pings without end,
// output left unread. Blocking calls with a receive time-out; the server works on its own thread.
class RawClient
{
public:
    // A small receive buffer keeps the system from holding much of what the client leaves unread.
    // source: the loopback address it connects from.
    explicit RawClient(quint16 port, int receiveBuffer = 0, int timeoutSeconds = 10, const char* source = "127.0.0.1")
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer > 0)
        {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // The opening handshake, with what follows it in the same write; true on "101".
    bool handshake(const QByteArray& following = {})
    {
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        if (!m_connected || !send(request + following))
        {
            return false;
        }
        QByteArray answer;
        while (!answer.contains("\r\n\r\n"))
        {
            char byte = 0;
            if (::recv(m_fd, &byte, 1, 0) != 1)
            {
                return false;
            }
            answer.append(byte);
        }
        return answer.startsWith("HTTP/1.1 101");
    }

    bool send(const QByteArray& bytes)
    {
        qint64 sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                     MSG_NOSIGNAL);
            if (n <= 0)
            {
                return false;
            }
            sent += n;
        }
        return true;
    }

    // One frame from the server (never masked): opcode and payload; nothing when the connection ended. The server's
    // pings are passed over and kept for roundTrip.
    std::optional<std::pair<int, QByteArray>> readFrame()
    {
        for (;;)
        {
            auto frame = readAnyFrame();
            if (!frame || frame->first != serverPing)
            {
                return frame;
            }
            m_pings.push_back(frame->second);
        }
    }

    // Answers the server's pings read so far, as a client that reads does; once the server has answered a ping
    // sent after them, it has read those answers.
    bool roundTrip()
    {
        for (const QByteArray& payload : m_pings)
        {
            if (!send(RawClient::frame(serverPong, true, payload)))
            {
                return false;
            }
        }
        m_pings.clear();
        if (!send(RawClient::frame(serverPing, true, "sync")))
        {
            return false;
        }
        for (auto frame = readFrame(); frame; frame = readFrame())
        {
            if (frame->first == serverPong && frame->second == "sync")
            {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int serverPing = 0x9;
    static constexpr int serverPong = 0xA;

    std::optional<std::pair<int, QByteArray>> readAnyFrame()
    {
        QByteArray header;
        if (!read(2, header))
        {
            return std::nullopt;
        }
        quint64 length = static_cast<quint8>(header[1]) & 0x7f;
        const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extra > 0)
        {
            QByteArray bytes;
            if (!read(extra, bytes))
            {
                return std::nullopt;
            }
            length = 0;
            for (const char byte : bytes)
            {
                length = (length << 8) | static_cast<quint8>(byte);
            }
        }
        QByteArray payload;
        if (!read(static_cast<qint64>(length), payload))
        {
            return std::nullopt;
        }
        return std::make_pair(static_cast<quint8>(header[0]) & 0x0f, payload);
    }

public:
    // Whether the server ended the connection: the end of the stream, or its reset.
    bool endsWithin()
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n == 0)
            {
                return true;
            }
            if (n < 0)
            {
                return errno == ECONNRESET;
            }
        }
    }

    // Sends what the system takes at once, without waiting for the rest.
    void sendWhatFits(const QByteArray& bytes)
    {
        ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Ends the connection with a reset, as a client that goes away with unread input does.
    void reset()
    {
        const linger now{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        ::close(m_fd);
        m_fd = -1;
    }

    PeerId id() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(address.sin_port));
    }

    // A client frame: masked unless told, with the length it announces (the payload's own unless told).
    static QByteArray frame(int opcode, bool final, const QByteArray& payload, quint64 announced = ~0ULL,
                            bool masked = true)
    {
        const quint64 length = announced == ~0ULL ? static_cast<quint64>(payload.size()) : announced;
        QByteArray bytes;
        bytes.append(static_cast<char>((final ? 0x80 : 0x00) | opcode));
        if (length <= 125)
        {
            bytes.append(static_cast<char>(0x80 | length));
        }
        else if (length <= 0xffff)
        {
            bytes.append(static_cast<char>(0x80 | 126));
            bytes.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
        }
        else
        {
            bytes.append(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
            {
                bytes.append(static_cast<char>((length >> shift) & 0xff));
            }
        }
        if (!masked)
        {
            bytes[1] = static_cast<char>(bytes[1] & 0x7f);
            return bytes + payload;
        }
        const char mask[4] = {0x1d, 0x2e, 0x3f, 0x4a};
        bytes.append(mask, 4);
        for (int i = 0; i < payload.size(); ++i)
        {
            bytes.append(static_cast<char>(payload[i] ^ mask[i % 4]));
        }
        return bytes;
    }

private:
    bool read(qint64 count, QByteArray& into)
    {
        into.resize(static_cast<int>(count));
        qint64 done = 0;
        while (done < count)
        {
            const ssize_t n = ::recv(m_fd, into.data() + done, static_cast<size_t>(count - done), 0);
            if (n <= 0)
            {
                return false;
            }
            done += n;
        }
        return true;
    }

    int m_fd;
    bool m_connected = false;
    std::vector<QByteArray> m_pings;
};

constexpr int binaryOpcode = 0x2;
constexpr int continuationOpcode = 0x0;
constexpr int textOpcode = 0x1;
constexpr int closeOpcode = 0x8;
constexpr int pingOpcode = 0x9;
constexpr int pongOpcode = 0xA;
constexpr int tooMuchData = 1009;

constexpr int stays = 0;
constexpr int normalClose = 1000;
constexpr int protocolError = 1002;
constexpr int invalidText = 1007;

// A close frame's payload: the code and the reason's bytes.
QByteArray closePayload(int code, const QByteArray& reason = {})
{
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8)).append(static_cast<char>(code & 0xff));
    return payload + reason;
}

// A binary message of the given number of frames, all empty.
QByteArray emptyFrames(int count, bool ended)
{
    QByteArray frames = RawClient::frame(binaryOpcode, count == 1 && ended, {});
    for (int i = 1; i < count; ++i)
    {
        frames += RawClient::frame(continuationOpcode, ended && i + 1 == count, {});
    }
    return frames;
}

struct IncomingCase
{
    const char* name;
    // What the client sends after the handshake.
    std::function<QByteArray()> frames;
    // The code of the server's close frame; stays when the client is kept.
    int closeCode;
    // Whether the frames go in the handshake's own write.
    bool withTheHandshake = false;
    // The payload of the one ping the frames hold, if any.
    const char* ping = nullptr;
};

std::ostream& operator<<(std::ostream& os, const IncomingCase& c)
{
    return os << c.name;
}

class WebSocketServerIncoming : public WebSocketServerTest, public ::testing::WithParamInterface<IncomingCase>
{
};

// Clients send nothing the server needs: a frame or a message above the bound closes the client ("too much
// data") as soon as its header says so, without waiting for its payload, and so does a frame against the
// protocol, an unmasked one included ("protocol error"); up to the bound a frame is taken and ignored.
TEST_P(WebSocketServerIncoming, FramesAndMessagesAboveTheBoundCloseTheClient)
{
    RawClient client(server->port());
    ASSERT_TRUE(client.handshake(GetParam().withTheHandshake ? GetParam().frames() : QByteArray()));
    ASSERT_TRUE(waitUntil([&] {
        return std::count(connectedIds.begin(), connectedIds.end(), client.id()) == 1;
    }));
    if (!GetParam().withTheHandshake)
    {
        ASSERT_TRUE(client.send(GetParam().frames()));
    }
    if (GetParam().closeCode == stays)
    {
        // The pong of a last ping says that everything before it was read.
        ASSERT_TRUE(client.send(RawClient::frame(pingOpcode, true, "end")));
        std::vector<QByteArray> pongs;
        while (pongs.empty() || pongs.back() != "end")
        {
            const auto pong = client.readFrame();
            ASSERT_TRUE(pong) << "the connection ended";
            ASSERT_EQ(pong->first, pongOpcode);
            pongs.push_back(pong->second);
        }
        std::vector<QByteArray> expected{"end"};
        if (GetParam().ping != nullptr)
        {
            expected.insert(expected.begin(), GetParam().ping);
        }
        EXPECT_EQ(pongs, expected);
        server->broadcast(playing);
        const auto answer = client.readFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, binaryOpcode);
        EXPECT_EQ(answer->second, QJsonDocument(playing).toJson(QJsonDocument::Compact));
        EXPECT_TRUE(disconnectedIds.empty());
        return;
    }
    const auto answer = client.readFrame();
    ASSERT_TRUE(answer) << "the connection ended without a close frame";
    EXPECT_EQ(answer->first, closeOpcode);
    ASSERT_GE(answer->second.size(), 2);
    EXPECT_EQ((static_cast<quint8>(answer->second[0]) << 8) | static_cast<quint8>(answer->second[1]),
              GetParam().closeCode);
    EXPECT_TRUE(client.endsWithin());
    ASSERT_TRUE(waitUntil([&] { return !disconnectedIds.empty(); }));
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{client.id()});
}

const QByteArray bound(static_cast<int>(http::WebSocketServer::maxIncomingBytes), 'x');

INSTANTIATE_TEST_SUITE_P(
    Sizes, WebSocketServerIncoming,
    ::testing::Values(
        IncomingCase{"FrameAtTheBound", [] { return RawClient::frame(binaryOpcode, true, bound); }, stays},
        IncomingCase{"MessageAtTheBoundInTwoFrames",
                     [] {
                         return RawClient::frame(binaryOpcode, false, bound.left(bound.size() / 2))
                                + RawClient::frame(continuationOpcode, true, bound.left(bound.size() / 2));
                     },
                     stays},
        IncomingCase{"PingsAndPongsBetweenFrames",
                     [] {
                         return RawClient::frame(binaryOpcode, false, "ab") + RawClient::frame(pingOpcode, true, "p")
                                + RawClient::frame(pongOpcode, true, {}) + RawClient::frame(continuationOpcode, true, "c")
                                + RawClient::frame(textOpcode, true, {});
                     },
                     stays, false, "p"},
        IncomingCase{"FramesWithTheHandshake", [] { return RawClient::frame(binaryOpcode, true, "x"); }, stays, true},
        IncomingCase{"FrameOneByteAbove", [] { return RawClient::frame(binaryOpcode, true, bound + 'x'); },
                     tooMuchData},
        // Only the header of a 256 MiB frame and a little of its payload ever come.
        IncomingCase{"HeaderOfAHugeFrame",
                     [] { return RawClient::frame(binaryOpcode, true, QByteArray(4096, 'x'), 256ULL << 20); },
                     tooMuchData},
        IncomingCase{"MessageAboveTheBoundInFrames",
                     [] {
                         QByteArray frames = RawClient::frame(binaryOpcode, false, bound.left(40000));
                         frames += RawClient::frame(continuationOpcode, false, bound.left(40000));
                         return frames + RawClient::frame(continuationOpcode, true, bound.left(40000));
                     },
                     tooMuchData},
        IncomingCase{"UnmaskedFrame", [] { return RawClient::frame(binaryOpcode, true, "x", ~0ULL, false); },
                     protocolError},
        IncomingCase{"UnmaskedPing", [] { return RawClient::frame(pingOpcode, true, "p", ~0ULL, false); },
                     protocolError},
        IncomingCase{"UnmaskedFrameAfterAMaskedOne",
                     [] {
                         return RawClient::frame(binaryOpcode, true, "x")
                                + RawClient::frame(textOpcode, true, "y", ~0ULL, false);
                     },
                     protocolError},
        IncomingCase{"UnmaskedFrameWithTheHandshake",
                     [] { return RawClient::frame(binaryOpcode, true, "x", ~0ULL, false); }, protocolError, true},
        IncomingCase{"ContinuationOutsideAMessage", [] { return RawClient::frame(continuationOpcode, true, "x"); },
                     protocolError},
        IncomingCase{"ReservedOpcode", [] { return RawClient::frame(0x3, true, "x"); }, protocolError},
        // A message is bounded in frames: empty continuations without end are cut.
        IncomingCase{"MessageAtTheFrameBound",
                     [] { return emptyFrames(http::WebSocketServer::maxMessageFrames, true); }, stays},
        IncomingCase{"MessageOneFrameAboveTheFrameBound",
                     [] { return emptyFrames(http::WebSocketServer::maxMessageFrames + 1, true); }, tooMuchData},
        IncomingCase{"EmptyContinuationsWithoutEnd", [] { return emptyFrames(20000, false); }, tooMuchData},
        // Texts are UTF-8, across frames too.
        IncomingCase{"TextOfEveryLength",
                     [] { return RawClient::frame(textOpcode, true, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"); },
                     stays},
        IncomingCase{"TextWithACharacterAcrossFrames",
                     [] {
                         return RawClient::frame(textOpcode, false, "a\xe2") + RawClient::frame(pingOpcode, true, "p")
                                + RawClient::frame(continuationOpcode, false, "\x82")
                                + RawClient::frame(continuationOpcode, true, "\xac");
                     },
                     stays, false, "p"},
        IncomingCase{"BinaryThatIsNotUtf8", [] { return RawClient::frame(binaryOpcode, true, "\xff\xfe"); }, stays},
        IncomingCase{"TextWithAByteNeverInUtf8", [] { return RawClient::frame(textOpcode, true, "ab\xff"); },
                     invalidText},
        IncomingCase{"TextWithAnOverlongForm", [] { return RawClient::frame(textOpcode, true, "\xc0\xaf"); },
                     invalidText},
        IncomingCase{"TextWithASurrogate", [] { return RawClient::frame(textOpcode, true, "\xed\xa0\x80"); },
                     invalidText},
        IncomingCase{"TextAboveTheLastCharacter",
                     [] { return RawClient::frame(textOpcode, true, "\xf4\x90\x80\x80"); }, invalidText},
        IncomingCase{"TextEndingInsideACharacter", [] { return RawClient::frame(textOpcode, true, "a\xe2\x82"); },
                     invalidText},
        IncomingCase{"TextWrongInAContinuation",
                     [] {
                         return RawClient::frame(textOpcode, false, "ok")
                                + RawClient::frame(continuationOpcode, true, "\x80");
                     },
                     invalidText},
        // A close holds nothing, or a code a client may send and a UTF-8 reason.
        IncomingCase{"CloseWithoutPayload", [] { return RawClient::frame(closeOpcode, true, {}); }, normalClose},
        IncomingCase{"CloseWithCodeAndReason",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1001, "gone \xc3\xa9")); },
                     normalClose},
        IncomingCase{"CloseWithAnApplicationCode",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(4999)); }, normalClose},
        IncomingCase{"CloseOfOneByte", [] { return RawClient::frame(closeOpcode, true, "\x03"); }, protocolError},
        IncomingCase{"CloseWithCodeZero", [] { return RawClient::frame(closeOpcode, true, closePayload(0)); },
                     protocolError},
        IncomingCase{"CloseWithCode999", [] { return RawClient::frame(closeOpcode, true, closePayload(999)); },
                     protocolError},
        IncomingCase{"CloseWithTheReservedCode1005",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1005)); }, protocolError},
        IncomingCase{"CloseWithTheReservedCode1006",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1006)); }, protocolError},
        IncomingCase{"CloseWithTheUnassignedCode1016",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1016)); }, protocolError},
        IncomingCase{"CloseWithCode2999", [] { return RawClient::frame(closeOpcode, true, closePayload(2999)); },
                     protocolError},
        IncomingCase{"CloseWithCode5000", [] { return RawClient::frame(closeOpcode, true, closePayload(5000)); },
                     protocolError},
        IncomingCase{"CloseWithAReasonNotUtf8",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1000, "bye\xff")); },
                     protocolError},
        IncomingCase{"CloseWithAReasonEndingInsideACharacter",
                     [] { return RawClient::frame(closeOpcode, true, closePayload(1000, "bye\xc3")); },
                     protocolError}),
    [](const ::testing::TestParamInfo<IncomingCase>& info) { return std::string(info.param.name); });

// A connection that never begins its handshake is closed after the WebSocket server's handshake time-out (10 s).
TEST_F(WebSocketServerTest, AConnectionWithoutHandshakeIsClosed)
{
    RawClient silent(server->port(), 0, 30);
    EXPECT_TRUE(silent.endsWithin());
    EXPECT_TRUE(connectedIds.empty());
}

// What a client leaves unread is bounded: the server drops it with one WARNING once more than the bound waits for
// it; a client that reads gets every message meanwhile.
TEST_F(WebSocketServerTest, AClientThatNeverReadsIsDroppedAndTheOthersKeepTheirMessages)
{
    auto reader = connectClient();
    RawClient idle(server->port(), 4096);
    ASSERT_TRUE(idle.handshake());
    ASSERT_TRUE(waitUntil([&] { return std::count(connectedIds.begin(), connectedIds.end(), idle.id()) == 1; }));

    // Twice the bound: beyond what the systems' socket buffers take for the idle client. In steps of about 1 MiB,
    // each read by the reader before the next, as a replay sends at its pace.
    const QString text(60 * 1024, QLatin1Char('m'));
    const int count = static_cast<int>(2 * http::WebSocketServer::maxUnreadBytes / text.size());
    constexpr int step = 16;
    for (int i = 0; i < count; ++i)
    {
        server->broadcast(QJsonObject{{QStringLiteral("i"), i}, {QStringLiteral("text"), text}});
        if ((i + 1) % step == 0 || i + 1 == count)
        {
            ASSERT_TRUE(waitUntil([&] { return static_cast<int>(reader->binary.size()) == i + 1; }))
                << reader->binary.size() << " of " << i + 1;
        }
    }
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(QJsonDocument::fromJson(reader->binary[static_cast<std::size_t>(i)]).object().value("i").toInt(), i);
    }
    ASSERT_TRUE(waitUntil([&] { return !disconnectedIds.empty(); }));
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{idle.id()});
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front().rfind("Websocket client dropped, ", 0), 0U) << warnings.front();
    EXPECT_NE(warnings.front().find(idle.id().toStdString()), std::string::npos) << warnings.front();
    EXPECT_TRUE(idle.endsWithin());
    EXPECT_TRUE(reader->connected());
}

// A client that pings without reading the pongs: what the server owes it is bounded the same way.
TEST_F(WebSocketServerTest, PongsThatAClientNeverReadsAreBounded)
{
    auto reader = connectClient();
    RawClient pinger(server->port(), 4096);
    ASSERT_TRUE(pinger.handshake());
    ASSERT_TRUE(waitUntil([&] { return std::count(connectedIds.begin(), connectedIds.end(), pinger.id()) == 1; }));

    // Pings with the largest payload, in batches, until the server stops taking them or four times the bound
    // of pongs was asked for.
    std::atomic<bool> refused{false};
    std::thread sender([&] {
        QByteArray batch;
        for (int i = 0; i < 1000; ++i)
        {
            batch += RawClient::frame(pingOpcode, true, QByteArray(125, 'p'));
        }
        const qint64 enough = 4 * http::WebSocketServer::maxUnreadBytes;
        for (qint64 sent = 0; sent < enough && !refused; sent += batch.size())
        {
            refused = !pinger.send(batch);
        }
    });
    const bool dropped = waitUntil([&] { return !disconnectedIds.empty(); }, std::chrono::seconds(60));
    refused = true;
    sender.join();
    ASSERT_TRUE(dropped) << log.dump();
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{pinger.id()});
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Websocket client dropped, "), 1) << log.dump();

    server->broadcast(playing);
    ASSERT_TRUE(waitUntil([&] { return reader->binary.size() == 1; }));
    EXPECT_TRUE(reader->connected());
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

// Connections held at once are bounded in total and per client address: one more from an address holding its
// share is refused at once, before its handshake, with one WARNING for every refusal of a minute; the clients held
// keep their messages, and a client that leaves makes room.
TEST_F(WebSocketServerTest, ClientsAboveTheBoundsAreRefusedAtOnce)
{
    startServer(http::WebSocketServerBounds{4, 2});
    auto handshaken = [this](const char* source) {
        auto client = std::make_unique<RawClient>(server->port(), 0, 10, source);
        EXPECT_TRUE(client->handshake()) << source;
        EXPECT_TRUE(waitUntil([&] { return std::count(connectedIds.begin(), connectedIds.end(), client->id()) == 1; }));
        return client;
    };
    auto refused = [this](const char* source) {
        // Within the receive time-out of 10 s, so not by a time-out.
        RawClient client(server->port(), 0, 10, source);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.handshake()) << source;
        EXPECT_TRUE(client.endsWithin()) << source;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << source;
    };
    std::vector<std::unique_ptr<RawClient>> held;
    held.push_back(handshaken("127.0.0.1"));
    held.push_back(handshaken("127.0.0.1"));
    refused("127.0.0.1");
    held.push_back(handshaken("127.0.0.2"));
    held.push_back(handshaken("127.0.0.3"));
    // Full, and each address holds its fair share (4 over 3 addresses) or more.
    refused("127.0.0.2");
    refused("127.0.0.1");
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front().rfind("Websocket client refused, its address holds all the clients it may: 127.0.0.1", 0),
              0U)
        << warnings.front();
    EXPECT_EQ(connectedIds.size(), 4U);

    server->broadcast(playing);
    for (const auto& client : held)
    {
        const auto frame = client->readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->second, QJsonDocument(playing).toJson(QJsonDocument::Compact));
    }
    const PeerId leaving = held.back()->id();
    held.pop_back();
    ASSERT_TRUE(waitUntil([&] { return !disconnectedIds.empty(); }));
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{leaving});
    held.push_back(handshaken("127.0.0.3"));
    EXPECT_TRUE(disconnectedIds.size() == 1U);
}

// When all connections are taken, an address holding less than its fair share still gets in: an address at or
// above its share loses a connection, the oldest pending handshake first.
TEST_F(WebSocketServerTest, FullServerMakesRoomForAnAddressUnderItsShare)
{
    startServer(http::WebSocketServerBounds{4, 32});
    std::vector<std::unique_ptr<RawClient>> pending;
    for (int i = 0; i < 3; ++i)
    {
        pending.push_back(std::make_unique<RawClient>(server->port(), 0, 10, "127.0.0.2"));
        ASSERT_TRUE(pending.back()->send("GET / HTTP/1.1\r\n"));
    }
    auto other = std::make_unique<RawClient>(server->port(), 0, 10, "127.0.0.3");
    ASSERT_TRUE(other->handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 1; }));

    RawClient newcomer(server->port(), 0, 10, "127.0.0.4");
    EXPECT_TRUE(newcomer.handshake());
    EXPECT_TRUE(pending.front()->endsWithin());
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Websocket client refused, room made for an address under its share: 127.0.0.2"),
              1)
        << log.dump();
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 2; }));
    // A later pending one of the same address still completes its handshake.
    ASSERT_TRUE(pending[2]->send("Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 3; }));
}

// As above for handshaken clients that all take their output: the address holding the most loses one of them.
TEST_F(WebSocketServerTest, FullServerCutsAClientOfTheHeaviestAddress)
{
    startServer(http::WebSocketServerBounds{4, 32});
    std::vector<std::unique_ptr<RawClient>> held;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"})
    {
        held.push_back(std::make_unique<RawClient>(server->port(), 0, 10, from));
        ASSERT_TRUE(held.back()->handshake());
    }
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 4; }));
    RawClient newcomer(server->port(), 0, 10, "127.0.0.4");
    EXPECT_TRUE(newcomer.handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 5 && disconnectedIds.size() == 1; }));
    EXPECT_TRUE(disconnectedIds.front().startsWith(QStringLiteral("127.0.0.2:"))) << disconnectedIds.front().toStdString();
    // An address at its share is refused still: 127.0.0.3 holds 1 of 4 over 3 addresses.
    RawClient atItsShare(server->port(), 0, 10, "127.0.0.3");
    EXPECT_FALSE(atItsShare.handshake());
}

// What one address holds when the server is full.
struct Holding
{
    enum Kind
    {
        // Connected, no handshake begun.
        Pending,
        // Handshaken, with a small receive buffer, never reading.
        ReadingNothing,
        // Handshaken, reading what it is sent.
        Listening,
    };
    const char* source;
    int count;
    Kind kind;
};

struct RoomCase
{
    const char* name;
    std::vector<Holding> holdings;
    // Each handshakes from an address of its own while the server is full.
    std::vector<const char*> newcomers;
    // The handshaken clients closed to make room (one for each newcomer), all from this address, or from addresses
    // that begin so when it ends in "."; none when empty.
    const char* losing;
    // Of them, listeners that read.
    std::size_t listenersLost;
};

std::ostream& operator<<(std::ostream& os, const RoomCase& c)
{
    return os << c.name;
}

class WebSocketServerRoom : public WebSocketServerTest, public ::testing::WithParamInterface<RoomCase>
{
};

// When the server is full, the connection closed for a newcomer under its share is chosen over every address at
// or above its share: pending handshakes and clients that read nothing go before any listener that reads, whatever
// address holds the most.
TEST_P(WebSocketServerRoom, ListenersThatReadAreClosedLast)
{
    const QString losing = QString::fromLatin1(GetParam().losing);
    const auto fromLosing = [&losing](const PeerId& id) {
        return id.startsWith(losing.endsWith(QLatin1Char('.')) ? losing : losing + QLatin1Char(':'));
    };
    startServer(http::WebSocketServerBounds{16, 32});
    std::vector<std::unique_ptr<RawClient>> listeners;
    std::vector<std::unique_ptr<RawClient>> others;
    for (const Holding& holding : GetParam().holdings)
    {
        for (int i = 0; i < holding.count; ++i)
        {
            auto client = std::make_unique<RawClient>(server->port(), holding.kind == Holding::ReadingNothing ? 4096 : 0,
                                                      10, holding.source);
            if (holding.kind == Holding::Pending)
            {
                ASSERT_TRUE(client->send("GET / HTTP/1.1\r\n")) << holding.source;
            }
            else
            {
                ASSERT_TRUE(client->handshake()) << holding.source;
            }
            (holding.kind == Holding::Listening ? listeners : others).push_back(std::move(client));
        }
    }
    std::size_t handshaken = 0;
    for (const Holding& holding : GetParam().holdings)
    {
        handshaken += holding.kind == Holding::Pending ? 0 : static_cast<std::size_t>(holding.count);
    }
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == handshaken; })) << connectedIds.size();
    // Output that the listeners take and the others leave unread.
    const QJsonObject large{{QStringLiteral("text"), QString(256 * 1024, QLatin1Char('m'))}};
    server->broadcast(large);
    for (const auto& listener : listeners)
    {
        const auto frame = listener->readFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->second.size(), QJsonDocument(large).toJson(QJsonDocument::Compact).size());
        // The server has its answer to the ping it sent after the handshake.
        ASSERT_TRUE(listener->roundTrip());
    }

    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (const char* source : GetParam().newcomers)
    {
        newcomers.push_back(std::make_unique<RawClient>(server->port(), 0, 10, source));
        EXPECT_TRUE(newcomers.back()->handshake()) << source;
    }
    server->broadcast(playing);
    std::size_t lost = 0;
    for (const auto& listener : listeners)
    {
        const auto frame = listener->readFrame();
        if (!frame)
        {
            ++lost;
            EXPECT_TRUE(fromLosing(listener->id())) << listener->id().toStdString();
            continue;
        }
        EXPECT_EQ(frame->second, QJsonDocument(playing).toJson(QJsonDocument::Compact));
    }
    EXPECT_EQ(lost, GetParam().listenersLost);
    const std::size_t closed = std::string(GetParam().losing).empty() ? 0 : GetParam().newcomers.size();
    ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() >= closed; })) << disconnectedIds.size();
    EXPECT_EQ(disconnectedIds.size(), closed);
    for (const PeerId& id : disconnectedIds)
    {
        EXPECT_TRUE(fromLosing(id)) << id.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketServerRoom,
    ::testing::Values(
        // As seen: the address holding the most holds listeners, three others silent connections.
        RoomCase{"PendingHandshakesBeforeListeners",
                 {{"127.0.0.2", 5, Holding::Listening},
                  {"127.0.0.3", 4, Holding::Pending},
                  {"127.0.0.4", 4, Holding::Pending},
                  {"127.0.0.5", 3, Holding::Pending}},
                 {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6", "127.0.1.7",
                  "127.0.1.8"},
                 "", 0},
        RoomCase{"ClientsThatReadNothingBeforeListeners",
                 {{"127.0.0.2", 6, Holding::Listening},
                  {"127.0.0.3", 5, Holding::ReadingNothing},
                  {"127.0.0.4", 5, Holding::Listening}},
                 {"127.0.1.1", "127.0.1.2"},
                 "127.0.0.3", 0},
        // As seen: more addresses than places, four of them with a listener, the others with a silent client.
        RoomCase{"IdleClientsOfMoreAddressesThanPlaces",
                 {{"127.0.2.1", 1, Holding::Listening},   {"127.0.2.2", 1, Holding::Listening},
                  {"127.0.2.3", 1, Holding::Listening},   {"127.0.2.4", 1, Holding::Listening},
                  {"127.0.3.1", 1, Holding::ReadingNothing}, {"127.0.3.2", 1, Holding::ReadingNothing},
                  {"127.0.3.3", 1, Holding::ReadingNothing}, {"127.0.3.4", 1, Holding::ReadingNothing},
                  {"127.0.3.5", 1, Holding::ReadingNothing}, {"127.0.3.6", 1, Holding::ReadingNothing},
                  {"127.0.3.7", 1, Holding::ReadingNothing}, {"127.0.3.8", 1, Holding::ReadingNothing},
                  {"127.0.3.9", 1, Holding::ReadingNothing}, {"127.0.3.10", 1, Holding::ReadingNothing},
                  {"127.0.3.11", 1, Holding::ReadingNothing}, {"127.0.3.12", 1, Holding::ReadingNothing}},
                 {"127.0.1.1", "127.0.1.2", "127.0.1.3"},
                 "127.0.3.", 0},
        RoomCase{"PendingHandshakesOfMoreAddressesThanPlaces",
                 {{"127.0.2.1", 1, Holding::Listening},   {"127.0.2.2", 1, Holding::Listening},
                  {"127.0.2.3", 1, Holding::Listening},   {"127.0.2.4", 1, Holding::Listening},
                  {"127.0.3.1", 1, Holding::Pending}, {"127.0.3.2", 1, Holding::Pending},
                  {"127.0.3.3", 1, Holding::Pending}, {"127.0.3.4", 1, Holding::Pending},
                  {"127.0.3.5", 1, Holding::Pending}, {"127.0.3.6", 1, Holding::Pending},
                  {"127.0.3.7", 1, Holding::Pending}, {"127.0.3.8", 1, Holding::Pending},
                  {"127.0.3.9", 1, Holding::Pending}, {"127.0.3.10", 1, Holding::Pending},
                  {"127.0.3.11", 1, Holding::Pending}, {"127.0.3.12", 1, Holding::Pending}},
                 {"127.0.1.1", "127.0.1.2", "127.0.1.3"},
                 "", 0},
        RoomCase{"AListenerOfTheAddressHoldingTheMostWhenAllRead",
                 {{"127.0.0.2", 6, Holding::Listening},
                  {"127.0.0.3", 5, Holding::Listening},
                  {"127.0.0.4", 5, Holding::Listening}},
                 {"127.0.1.1"},
                 "127.0.0.2", 1}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// Among many clients, those that leave are announced and no longer sent to, and every other keeps its messages.
TEST_F(WebSocketServerTest, ClientsLeaveFromAmongMany)
{
    constexpr int count = 2500;
    startServer(http::WebSocketServerBounds{count, count});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i)
    {
        clients.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(clients.back()->handshake()) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == count; })) << connectedIds.size();
    std::vector<PeerId> leaving;
    for (int i = 0; i < count; i += 2)
    {
        leaving.push_back(clients[static_cast<std::size_t>(i)]->id());
        clients[static_cast<std::size_t>(i)].reset();
    }
    ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() == leaving.size(); }, std::chrono::seconds(30)))
        << disconnectedIds.size();
    std::sort(leaving.begin(), leaving.end());
    std::sort(disconnectedIds.begin(), disconnectedIds.end());
    EXPECT_EQ(disconnectedIds, leaving);

    server->broadcast(playing);
    for (const auto& client : clients)
    {
        if (client)
        {
            const auto frame = client->readFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->second, QJsonDocument(playing).toJson(QJsonDocument::Compact));
        }
    }
    EXPECT_EQ(log.count(SeverityLevel::WARNING, ""), 0) << log.dump();
}

// The service raises its open-file limit at start, and the push server never holds more than a quarter of it,
// so that the service's own files always find descriptors.
TEST_F(WebSocketServerTest, TheOpenFileLimitIsRaisedAndThePushServerTakesAQuarterOfIt)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 800)
    {
        GTEST_SKIP() << "the hard open-file limit leaves no room below it";
    }
    rlimit lowered = saved;
    lowered.rlim_cur = 400;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    {
        testsupport::LogCapture capture;
        http::WebSocketServer limited(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                      http::WebSocketServerBounds{512, 512});
        limited.listen();
        EXPECT_TRUE(capture.contains(SeverityLevel::WARNING,
                                     "Websocket server holds at most 100 clients, a quarter of the open file limit, "
                                     "instead of 512"))
            << capture.dump();
    }
    http::raiseOpenFileLimit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

struct SkippedCase
{
    const char* name;
    // Sends the object to the client, to it alone or to every client.
    std::function<void(http::WebSocketServer&, const PeerId&, const QJsonObject&)> send;
};

std::ostream& operator<<(std::ostream& os, const SkippedCase& c)
{
    return os << c.name;
}

class WebSocketServerSkipped : public WebSocketServerTest, public ::testing::WithParamInterface<SkippedCase>
{
};

// A message larger than a client may leave unread is never queued for it, even to a client that has read
// everything: it is skipped with one WARNING, and the next message comes; a message at the bound goes.
TEST_P(WebSocketServerSkipped, AMessageAboveTheClientBoundIsSkipped)
{
    constexpr qint64 bound = 64 * 1024;
    startServer(http::WebSocketServerBounds{8, 8, bound});
    auto client = connectClient();
    // {"text":"..."}: the text and 11 bytes.
    auto sized = [](qint64 bytes) {
        return QJsonObject{{QStringLiteral("text"), QString(static_cast<int>(bytes - 11), QLatin1Char('m'))}};
    };
    GetParam().send(*server, client->id(), sized(bound + 1));
    GetParam().send(*server, client->id(), playing);
    GetParam().send(*server, client->id(), sized(bound));
    ASSERT_TRUE(waitUntil([&] { return client->binary.size() == 2; }));
    EXPECT_EQ(client->binary.front(), QJsonDocument(playing).toJson(QJsonDocument::Compact));
    EXPECT_EQ(client->binary.back(), QJsonDocument(sized(bound)).toJson(QJsonDocument::Compact));
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front().rfind("Websocket message of " + std::to_string(bound + 1) + " bytes skipped for ", 0),
              0U)
        << warnings.front();
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(disconnectedIds.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sends, WebSocketServerSkipped,
    ::testing::Values(SkippedCase{"Broadcast",
                                  [](http::WebSocketServer& server, const PeerId&, const QJsonObject& object) {
                                      server.broadcast(object);
                                  }},
                      SkippedCase{"ToOneClient",
                                  [](http::WebSocketServer& server, const PeerId& id, const QJsonObject& object) {
                                      server.send(id, object);
                                  }}),
    [](const ::testing::TestParamInfo<SkippedCase>& info) { return std::string(info.param.name); });

// A client the server closes, after its own close or a frame against the protocol, and that then reads nothing:
// what was queued for it and its place are held only for the close's time, not for as long as it likes.
struct ClosingCase
{
    const char* name;
    QByteArray (*frames)();
};

std::ostream& operator<<(std::ostream& os, const ClosingCase& c)
{
    return os << c.name;
}

class WebSocketServerClosing : public WebSocketServerTest, public ::testing::WithParamInterface<ClosingCase>
{
};

TEST_P(WebSocketServerClosing, AClientThatReadsNothingAfterItsCloseIsDropped)
{
    auto reader = connectClient();
    RawClient idle(server->port(), 4096, 60);
    ASSERT_TRUE(idle.handshake());
    ASSERT_TRUE(waitUntil([&] { return std::count(connectedIds.begin(), connectedIds.end(), idle.id()) == 1; }));
    // Half the bound waits for it, beyond what the systems' socket buffers take.
    const QString text(60 * 1024, QLatin1Char('m'));
    const int count = static_cast<int>(http::WebSocketServer::maxUnreadBytes / 2 / text.size());
    for (int i = 0; i < count; ++i)
    {
        server->broadcast(QJsonObject{{QStringLiteral("i"), i}, {QStringLiteral("text"), text}});
        if ((i + 1) % 16 == 0 || i + 1 == count)
        {
            ASSERT_TRUE(waitUntil([&] { return static_cast<int>(reader->binary.size()) == i + 1; }));
        }
    }
    ASSERT_TRUE(disconnectedIds.empty());
    ASSERT_TRUE(idle.send(GetParam().frames()));
    ASSERT_TRUE(waitUntil([&] { return !disconnectedIds.empty(); }, std::chrono::seconds(30))) << log.dump();
    EXPECT_EQ(disconnectedIds, std::vector<PeerId>{idle.id()});
    EXPECT_TRUE(idle.endsWithin());
    EXPECT_TRUE(reader->connected());
}

INSTANTIATE_TEST_SUITE_P(
    Closes, WebSocketServerClosing,
    ::testing::Values(
        ClosingCase{"ItsOwnClose", [] { return RawClient::frame(closeOpcode, true, QByteArray("\x03\xe8", 2)); }},
        ClosingCase{"UnmaskedFrame", [] { return RawClient::frame(binaryOpcode, true, "x", ~0ULL, false); }}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

// Broadcasts messages of about 60 KiB, in steps the reader reads before the next, until the condition holds or
// the count is sent; gives the count sent.
int broadcastUntil(http::WebSocketServer& server, Client& reader, int count, const std::function<bool()>& done)
{
    const QString text(60 * 1024, QLatin1Char('m'));
    const std::size_t before = reader.binary.size();
    for (int i = 0; i < count; ++i)
    {
        server.broadcast(QJsonObject{{QStringLiteral("i"), i}, {QStringLiteral("text"), text}});
        if ((i + 1) % 8 == 0 || i + 1 == count)
        {
            const std::size_t expected = before + static_cast<std::size_t>(i) + 1;
            EXPECT_TRUE(waitUntil([&] { return reader.binary.size() == expected; }))
                << reader.binary.size() << " of " << expected;
            if (done())
            {
                return i + 1;
            }
        }
    }
    return count;
}

// What all clients leave unread together is bounded: past the bound the client holding most is cut, with one
// WARNING a minute, while a client that reads keeps every message and the one holding less stays.
TEST_F(WebSocketServerTest, TheClientHoldingMostIsCutWhenAllTogetherHoldTooMuch)
{
    constexpr qint64 total = 14 * 1024 * 1024;
    startServer(http::WebSocketServerBounds{8, 8, 32 * 1024 * 1024, total});
    auto reader = connectClient();
    RawClient first(server->port(), 4096);
    ASSERT_TRUE(first.handshake());
    RawClient second(server->port(), 4096);
    ASSERT_TRUE(second.handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 3; }));

    // 12 MiB for the first alone: beyond what the systems' buffers take (some 4 MiB), so that it holds the most
    // here whatever they take; the marker to the reader behind them says they were queued.
    const QString text(60 * 1024, QLatin1Char('m'));
    for (int i = 0; i < 12 * 1024 / 60; ++i)
    {
        server->send(first.id(), QJsonObject{{QStringLiteral("text"), text}});
    }
    server->send(reader->id(), QJsonObject{{QStringLiteral("type"), QStringLiteral("marker")}});
    // Some 200 messages of 60 KiB made on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return reader->binary.size() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(disconnectedIds.empty()) << log.dump();

    const auto gone = [this](const RawClient& client) {
        return std::count(disconnectedIds.begin(), disconnectedIds.end(), client.id()) == 1;
    };
    broadcastUntil(*server, *reader, 200, [&] { return !disconnectedIds.empty(); });
    ASSERT_TRUE(waitUntil([&] { return gone(first); })) << log.dump();
    EXPECT_EQ(disconnectedIds.size(), 1U);
    EXPECT_TRUE(first.endsWithin());
    auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front().rfind("Websocket client cut, it holds the most of the ", 0), 0U) << warnings.front();
    EXPECT_NE(warnings.front().find("(at most " + std::to_string(total) + "): " + first.id().toStdString() + " with "),
              std::string::npos)
        << warnings.front();

    // The second still has every message, and is cut in its turn once it alone holds too much: the WARNING of the
    // minute was given.
    const auto message = second.readFrame();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->first, binaryOpcode);
    broadcastUntil(*server, *reader, 400, [&] { return gone(second); });
    ASSERT_TRUE(waitUntil([&] { return gone(second); })) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, ""), 1) << log.dump();
    EXPECT_TRUE(reader->connected());
    EXPECT_EQ(std::count(disconnectedIds.begin(), disconnectedIds.end(), reader->id()), 0);
}

// The memory of the output queues of clients that left goes back to the system, once, soon after they left.
TEST_F(WebSocketServerTest, MemoryGoesBackToTheSystemWhenClientsHoldingOutputLeave)
{
    http::WebSocketServerBounds bounds;
    bounds.giveBackAfterBytes = 1024 * 1024;
    startServer(bounds);
    auto reader = connectClient();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 2; ++i)
    {
        idle.push_back(std::make_unique<RawClient>(server->port(), 4096));
        ASSERT_TRUE(idle.back()->handshake());
    }
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 3; }));
    // 10 MiB each, beyond what the systems' buffers take (some 4 MiB).
    broadcastUntil(*server, *reader, 10 * 1024 / 60, [] { return false; });
    const std::string record = "Websocket server gave free memory back to the system after ";
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, record), 0) << log.dump();
    for (auto& client : idle)
    {
        client->reset();
    }
    ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() == 2; }));
    // What they held, past what the systems' buffers took, was given back within the delay.
    const auto released = [&] {
        long long bytes = 0;
        for (const std::string& message : log.messages(SeverityLevel::DEBUG))
        {
            if (message.rfind(record, 0) == 0)
            {
                bytes += std::stoll(message.substr(record.size()));
            }
        }
        return bytes;
    };
    EXPECT_TRUE(waitUntil([&] { return released() >= 2LL * 4 * 1024 * 1024; }, std::chrono::seconds(5)))
        << log.dump();
    EXPECT_TRUE(reader->connected());
}

// The memory goes back off the server's thread: while the give-back takes long, the server sends on.
TEST_F(WebSocketServerTest, MemoryGoesBackOffTheServersThread)
{
    http::WebSocketServerBounds bounds;
    bounds.giveBackAfterBytes = 1024 * 1024;
    startServer(bounds);
    std::thread::id serverThread;
    QMetaObject::invokeMethod(
        server.get(), [&serverThread] { serverThread = std::this_thread::get_id(); }, Qt::BlockingQueuedConnection);
    auto reader = connectClient();
    auto idle = std::make_unique<RawClient>(server->port(), 4096);
    ASSERT_TRUE(idle->handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 2; }));
    // Beyond what the systems' buffers take for the idle client.
    broadcastUntil(*server, *reader, 10 * 1024 / 60, [] { return false; });
    {
        const trimtrap::Hold hold;
        const std::size_t before = trimtrap::calls();
        idle->reset();
        ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() == 1; }));
        ASSERT_TRUE(trimtrap::waitForCalls(before, std::chrono::seconds(5))) << "no memory was given back";
        EXPECT_NE(trimtrap::callerAfter(before), serverThread);
        const std::size_t messages = reader->binary.size();
        server->broadcast(playing);
        EXPECT_TRUE(waitUntil([&] { return reader->binary.size() == messages + 1; }))
            << "the server waited for the give-back";
    }
}

// Qt's messages as a test handler hears them, from any thread.
class QtMessages
{
public:
    QtMessages()
    {
        const std::lock_guard lock(mutex);
        current = this;
        previous = qInstallMessageHandler(&QtMessages::handle);
    }
    ~QtMessages()
    {
        qInstallMessageHandler(previous);
        const std::lock_guard lock(mutex);
        current = nullptr;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    std::vector<QString> heard() const
    {
        const std::lock_guard lock(mutex);
        return m_heard;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard lock(mutex);
        if (current != nullptr)
        {
            current->m_heard.push_back(message);
        }
    }

    static inline std::mutex mutex;
    static inline QtMessages* current = nullptr;
    QtMessageHandler previous = nullptr;
    std::vector<QString> m_heard;
};

// Clients that go away (with a reset) right behind their pings, and clients that go while messages are queued for
// them: nothing is written to their closed connections, so Qt has nothing to say.
TEST_F(WebSocketServerTest, NothingIsWrittenToTheConnectionsOfClientsThatLeft)
{
    QtMessages qtMessages;
    auto reader = connectClient();
    QByteArray pings;
    for (int i = 0; i < 100; ++i)
    {
        pings += RawClient::frame(pingOpcode, true, QByteArray(125, 'p'));
    }
    const QString text(60 * 1024, QLatin1Char('m'));
    // Within the 32 clients of one address.
    constexpr int leavingCount = 30;
    std::vector<std::unique_ptr<RawClient>> leaving;
    for (int i = 0; i < leavingCount; ++i)
    {
        leaving.push_back(std::make_unique<RawClient>(server->port(), 4096));
        ASSERT_TRUE(leaving.back()->handshake());
    }
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == std::size_t{1} + leavingCount; }));
    for (int i = 0; i < leavingCount; ++i)
    {
        auto& client = leaving[static_cast<std::size_t>(i)];
        if (i % 2 == 0)
        {
            client->sendWhatFits(pings);
        }
        else
        {
            for (int m = 0; m < 4; ++m)
            {
                server->broadcast(QJsonObject{{QStringLiteral("text"), text}});
            }
        }
        client->reset();
    }
    ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() == std::size_t{leavingCount}; }))
        << disconnectedIds.size();
    ASSERT_TRUE(waitUntil([&] { return reader->binary.size() == std::size_t{leavingCount} / 2 * 4; }));
    const std::vector<QString> heard = qtMessages.heard();
    EXPECT_TRUE(heard.empty()) << heard.size() << " Qt messages, the first: " << heard.front().toStdString();
}

// A server destroyed while a client holds output leaves Qt nothing to say (its timers are stopped on its thread).
TEST_F(WebSocketServerTest, DestructionWhileAClientHoldsOutputLeavesQtNothingToSay)
{
    http::WebSocketServerBounds bounds;
    bounds.giveBackAfterBytes = 1;
    startServer(bounds);
    QtMessages qtMessages;
    auto reader = connectClient();
    RawClient idle(server->port(), 4096);
    ASSERT_TRUE(idle.handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 2; }));
    // More than the systems' buffers take, so that some of it is held here.
    const QString text(8 * 1024 * 1024, QLatin1Char('m'));
    server->send(idle.id(), QJsonObject{{QStringLiteral("text"), text}});
    server->send(reader->id(), playing);
    ASSERT_TRUE(waitUntil([&] { return reader->binary.size() == 1; }, std::chrono::seconds(30)));
    server.reset();
    const std::vector<QString> heard = qtMessages.heard();
    EXPECT_TRUE(heard.empty()) << heard.size() << " Qt messages, the first: " << heard.front().toStdString();
}

// A frame fault is recorded for the first of its kind from an address in a minute; later ones of that kind and
// address are counted into the next record, while other kinds and addresses have records of their own.
TEST_F(WebSocketServerTest, FrameFaultRecordsAreBoundedPerKindAndAddress)
{
    const auto faulty = [this](const char* source, const QByteArray& frames) {
        RawClient client(server->port(), 0, 10, source);
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(client.send(frames));
        const auto answer = client.readFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, closeOpcode);
        EXPECT_TRUE(client.endsWithin());
    };
    const QByteArray unmasked = RawClient::frame(binaryOpcode, true, "x", ~0ULL, false);
    for (int i = 0; i < 8; ++i)
    {
        faulty("127.0.0.1", unmasked);
    }
    faulty("127.0.0.2", unmasked);
    faulty("127.0.0.1", RawClient::frame(textOpcode, true, "\xff"));
    ASSERT_TRUE(waitUntil([&] { return disconnectedIds.size() == 10; }));
    // The first five of a fault and an address in a minute; the rest are counted into the next that passes.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Websocket client closed for an unmasked frame: 127.0.0.1:"), 5)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Websocket client closed for an unmasked frame: 127.0.0.2:"), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Websocket client closed for a text that is not UTF-8: 127.0.0.1:"), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Websocket client closed for "), 7) << log.dump();
}

// One client's flood of frames is read in slices: the others' pings are answered and the messages go out meanwhile.
TEST_F(WebSocketServerTest, OthersAreServedWhileAClientFloods)
{
    auto reader = connectClient();
    RawClient flooder(server->port());
    ASSERT_TRUE(flooder.handshake());
    RawClient pinger(server->port());
    ASSERT_TRUE(pinger.handshake());
    ASSERT_TRUE(waitUntil([&] { return connectedIds.size() == 3; }));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        // Complete messages of one frame each, taken and ignored: nothing to cut the client for.
        QByteArray batch;
        for (int i = 0; i < 20000; ++i)
        {
            batch += RawClient::frame(binaryOpcode, true, "x");
        }
        while (!stop && flooder.send(batch))
        {
        }
    });
    // The flood goes on until the end: every answer came while it lasted, none after it.
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 5; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray payload = QByteArray::number(i);
        ASSERT_TRUE(pinger.send(RawClient::frame(pingOpcode, true, payload)));
        // The messages broadcast to every client come to it too.
        auto pong = pinger.readFrame();
        while (pong && pong->first == binaryOpcode)
        {
            pong = pinger.readFrame();
        }
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->first, pongOpcode);
        EXPECT_EQ(pong->second, payload);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        server->broadcast(QJsonObject{{QStringLiteral("i"), i}});
        ASSERT_TRUE(waitUntil([&] { return reader->binary.size() == static_cast<std::size_t>(i + 1); }));
    }
    stop = true;
    flood.join();
    flooder.reset();
    // Loose, for loaded machines: a client served only after the flood would wait forever.
    EXPECT_LT(longest, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

} // namespace websocketservertest
