// What a client can make the HTTP server hold: body and head bytes, time, connections. Raw sockets on
// 127.0.0.1 and 127.0.0.2 send what the library's client would not.

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/OpenFileLimit.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TrimTrap.h"
#include "testsupport/WaitUntil.h"
#include "RawHttpClient.h"

#include <gtest/gtest.h>

#include "httpconnector/Httplib.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httpserverboundstest {

using appkit::logger::SeverityLevel;
using http::HttpMethod;
using http::HttpRoute;
using http::Permissions;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string adminToken = "0123456789abcdef0123456789abcdef01234567";
constexpr std::size_t mebibyte = 1024 * 1024;

// Knows one token and no password.
class FakeAuthority : public http::AuthorizeMethod, public http::AuthenticateMethod
{
public:
    Permissions validate(const QString& accessToken) const override
    {
        return accessToken.toStdString() == adminToken ? Permissions{{QStringLiteral("ADMIN")}} : Permissions{};
    }

    http::AuthTokens getTokens(const http::Credentials&) override
    {
        refuse();
    }

    http::AuthTokens getTokens(const QString&) override
    {
        refuse();
    }

private:
    [[noreturn]] static void refuse()
    {
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(http::HttpCode::NotAcceptable)
                              << exception::http::ResponseMessage("Authentication failed"));
    }
};

using rawhttp::Answer;
using rawhttp::openFiles;
using rawhttp::residentBytes;
using rawhttp::RawClient;

// The chunks of an endless chunked body: 64 KiB of data each.
std::string endlessChunks()
{
    return "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
}

class HttpServerBoundsTest : public ::testing::Test
{
protected:
    // With files, what the folder holds is served under /hls.
    void start(const http::HttpServerLimits& limits = http::HttpServerLimits(), const std::string& files = {})
    {
        server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                        &authority, &authority);
        if (!files.empty())
        {
            server->addMountPoint("/hls", files);
            server->addFileType("ts", "video/mp2t");
        }
        server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("echo"), Permissions{{QStringLiteral("ADMIN")}}},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) { return input; }));
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("open"),
                                   Permissions{{QStringLiteral("UNAUTHORIZED")}}},
                         http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("big"), Permissions{{QStringLiteral("ADMIN")}}},
                         http::HttpServer::NoInputHandler([] {
                             return QJsonObject{{QStringLiteral("a"), QString(3 * 1024 * 1024, QLatin1Char('x'))}};
                         }));
        server->setLimits(limits);
        server->listen();
    }

    void SetUp() override
    {
        start();
    }

    // Whether a plain call from 127.0.0.1 is answered.
    bool answersOthers()
    {
        httplib::Client client("127.0.0.1", server->port());
        client.set_connection_timeout(5s);
        const auto result = client.Get("/api/v1/open");
        return result && result->status == 200;
    }

    testsupport::LogCapture log;
    FakeAuthority authority;
    std::unique_ptr<http::AuthHttpServer> server;
};

// A request that goes on and on, and the status of its refusal.
struct FloodCase
{
    const char* name;
    std::string head;
    // Sent again and again after the head, up to the test's bound; none when empty.
    std::string endless;
    int status;
};

std::ostream& operator<<(std::ostream& os, const FloodCase& c)
{
    return os << c.name;
}

using BodyCase = FloodCase;

class HttpServerBodies : public HttpServerBoundsTest, public ::testing::WithParamInterface<BodyCase>
{
};

// Refused while it arrives, before a stranger is known, whatever its framing: the answer comes before the
// client has sent much past the bound, the connection closes, and memory stays.
TEST_P(HttpServerBodies, AreRefusedWhileTheyArrive)
{
    const BodyCase& c = GetParam();
    const std::size_t before = residentBytes();
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    const auto answer = client.floodedAnswer(c.head, c.endless, 256 * mebibyte);
    ASSERT_TRUE(answer) << "no answer after " << client.sent() << " bytes";
    EXPECT_EQ(answer->status, c.status) << answer->head << answer->body;
    EXPECT_LT(answer->sentBefore, 64 * mebibyte);
    EXPECT_TRUE(client.closedWithin(10s));
    EXPECT_LT(residentBytes(), before + 100 * mebibyte);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Handle "), 0) << log.dump();
    EXPECT_TRUE(answersOthers());
}

const std::string loginHead = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Framings, HttpServerBodies,
    ::testing::Values(
        BodyCase{"ChunkedLogin", loginHead + "Transfer-Encoding: chunked\r\n\r\n", endlessChunks(), 413},
        BodyCase{"ChunkedWithoutToken",
                 "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                 endlessChunks(), 401},
        BodyCase{"ChunkedWithToken",
                 "PUT /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                     + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                 endlessChunks(), 413},
        // One chunk line that never ends.
        BodyCase{"EndlessChunkLine", loginHead + "Transfer-Encoding: chunked\r\n\r\n1", std::string(0x10000, '0'), 413},
        BodyCase{"LengthPastTheBound", loginHead + "Content-Length: 16777217\r\n\r\n", std::string(0x10000, 'x'), 413},
        BodyCase{"HugeLength", loginHead + "Content-Length: 99999999999999999999999\r\n\r\n", "", 413},
        BodyCase{"LengthNotANumber", loginHead + "Content-Length: 12abc\r\n\r\n", "", 400},
        BodyCase{"Identity", loginHead + "Transfer-Encoding: identity\r\n\r\n", std::string(0x10000, 'x'), 501},
        BodyCase{"GzipThenChunked", loginHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", endlessChunks(), 501},
        BodyCase{"TwoEncodings", loginHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                 endlessChunks(), 501},
        // No handler reads these; the library would have read them whole.
        BodyCase{"PatchOfAnApiPath", "PATCH /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                 endlessChunks(), 404},
        BodyCase{"PostOutsideTheApi", "POST /hls/x.ts HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", endlessChunks(),
                 404}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(HttpServerBoundsTest, ChunkedBodyUpToTheBoundIsRead)
{
    std::string json(http::HttpServer::maxBodyBytes, ' ');
    json.front() = '{';
    json.back() = '}';
    std::string chunked;
    for (std::size_t at = 0; at < json.size(); at += 0x10000)
    {
        chunked += "10000\r\n" + json.substr(at, 0x10000) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string head = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                             + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    RawClient client(server->port());
    ASSERT_TRUE(client.send(head + chunked));
    const auto accepted = client.answer();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200) << accepted->body;
    EXPECT_EQ(accepted->body, R"({"token":")" + adminToken + R"("})");

    // One byte more on the same connection.
    ASSERT_TRUE(client.send(head + "10001\r\n{" + json.substr(0, 0x10000) + "\r\n"));
    client.keepSending(endlessChunks(), 64 * mebibyte);
    const auto refused = client.answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, "Request body too large");
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Request refused: POST /api/v1/echo 413 Request body too large"))
        << log.dump();
}

TEST_F(HttpServerBoundsTest, BodyOfAMethodThatReadsNoneIsLeftAndTheConnectionCloses)
{
    RawClient client(server->port());
    const auto answer =
        client.floodedAnswer("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", endlessChunks(),
                             256 * mebibyte);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(answer->sentBefore, 64 * mebibyte);
    EXPECT_TRUE(client.closedWithin(10s));
}

using HeadCase = FloodCase;

class HttpServerHeads : public HttpServerBoundsTest, public ::testing::WithParamInterface<HeadCase>
{
};

// The request line and each header line within 8 KiB, the head within 64 KiB: an oversized one is answered
// while it still arrives, and the connection closes.
TEST_P(HttpServerHeads, AreBounded)
{
    const HeadCase& c = GetParam();
    RawClient client(server->port());
    const auto answer = client.floodedAnswer(c.head, c.endless, 16 * mebibyte);
    ASSERT_TRUE(answer) << "no answer after " << client.sent() << " bytes";
    EXPECT_EQ(answer->status, c.status) << answer->head << answer->body;
    EXPECT_LT(answer->sentBefore, 8 * mebibyte);
    if (c.status != 200)
    {
        EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
        EXPECT_TRUE(client.closedWithin(10s));
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: GET /api/v1/"), 1) << log.dump();
    }
    EXPECT_TRUE(answersOthers());
}

// Header lines of at most 1000 bytes, of exactly the given bytes together (more than 100).
std::string headerLines(std::size_t bytes)
{
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i)
    {
        const std::size_t left = bytes - lines.size();
        const std::size_t size = left >= 2000 ? 1000 : (left > 1000 ? left / 2 : left);
        const std::string name = "X-Header-" + std::to_string(i) + ": ";
        lines += name + std::string(size - name.size() - 2, 'v') + "\r\n";
    }
    return lines;
}

// A header line of exactly the given bytes, its line end included.
std::string headerLineOf(std::size_t bytes)
{
    return "X-Long: " + std::string(bytes - 10, 'v') + "\r\n";
}

const std::string openLine = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, HttpServerHeads,
    ::testing::Values(
        HeadCase{"EndlessRequestLine", "GET /api/v1/", std::string(0x10000, 'p'), 414},
        HeadCase{"RequestLinePastTheBound", "GET /api/v1/" + std::string(8192, 'p') + " HTTP/1.1\r\n\r\n", "", 414},
        HeadCase{"EndlessHeaderLine", openLine + "X-Long: ", std::string(0x10000, 'v'), 431},
        HeadCase{"HeaderLinePastTheBound", openLine + headerLineOf(8193) + "\r\n", "", 431},
        HeadCase{"LongestHeaderLine", openLine + headerLineOf(8192) + "\r\n", "", 200},
        HeadCase{"EndlessHeaderLines", openLine, "X-Header: " + std::string(1000, 'v') + "\r\n", 431},
        HeadCase{"LargestHead", openLine + headerLines(65536 - openLine.size() - 2) + "\r\n", "", 200},
        HeadCase{"HeadPastTheBound", openLine + headerLines(65537 - openLine.size() - 2) + "\r\n", "", 431}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// The library refuses a request line without CR LF as soon as it has read it, as it did before the head
// was bounded: the head is not waited for.
TEST_F(HttpServerBoundsTest, RequestLineWithoutCarriageReturnIsRefusedAtOnce)
{
    RawClient client(server->port());
    ASSERT_TRUE(client.send("GET /api/v1/open HTTP/1.1\nHost: 127.0.0.1\n\n"));
    const auto answer = client.answer(2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
}

// A head trickled byte by byte is answered 408 once its deadline passes, though every byte comes well within
// the library's read time-out; a connection that sends nothing is closed at its deadline without an answer.
TEST_F(HttpServerBoundsTest, HeadHasADeadline)
{
    http::HttpServerLimits limits;
    limits.headTimeout = 500ms;
    start(limits);
    RawClient slow(server->port());
    RawClient silent(server->port());
    ASSERT_TRUE(slow.send("GET /api/v1/open HTTP/1.1\r\n"));
    const Clock::time_point start = Clock::now();
    // Every 100 ms without an end, one more byte of a header line.
    while (!slow.closedWithin(100ms) && Clock::now() - start < 10s)
    {
        if (!slow.received() && !slow.send("x"))
        {
            break;
        }
    }
    const auto answer = slow.answer(0ms);
    ASSERT_TRUE(answer) << "closed: " << slow.closedWithin(0ms);
    EXPECT_EQ(answer->status, 408);
    EXPECT_TRUE(slow.closedWithin(10s));
    EXPECT_TRUE(silent.closedWithin(10s));
    EXPECT_FALSE(silent.received());
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: GET /api/v1/open 408 Request head not complete in time"))
        << log.dump();
}

// A kept connection waits for its next request at most the keep-alive time, and carries a bounded number of
// requests: the last answer says so and closes it.
TEST_F(HttpServerBoundsTest, KeptConnectionsAreBoundedInTimeAndRequests)
{
    http::HttpServerLimits limits;
    limits.keepAliveTimeout = 300ms;
    limits.maxRequestsPerConnection = 3;
    start(limits);
    const std::string request = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    RawClient idle(server->port());
    ASSERT_TRUE(idle.send(request));
    const auto first = idle.answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_NE(first->head.find("Keep-Alive: timeout=1, max=3\r\n"), std::string::npos) << first->head;
    // The library's own keep-alive time is 5 s.
    EXPECT_TRUE(idle.closedWithin(3s));

    RawClient busy(server->port());
    ASSERT_TRUE(busy.send(request + request + request + request));
    for (int i = 0; i < 3; ++i)
    {
        const auto answer = busy.answer();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->head.find("Connection: close\r\n") != std::string::npos, i == 2) << answer->head;
    }
    EXPECT_FALSE(busy.answer(1s));
    EXPECT_TRUE(busy.closedWithin(10s));
}

// One address holds at most its bound of connections; a further one is closed at once, other addresses are
// served, and a freed place is taken again.
TEST_F(HttpServerBoundsTest, ConnectionsPerAddressAreBounded)
{
    http::HttpServerLimits limits;
    limits.maxConnectionsPerAddress = 3;
    limits.headTimeout = 60s;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i)
    {
        held.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->connected());
    }
    // Whichever the server takes last is closed at once; the head deadline is a minute away.
    std::vector<std::size_t> closed;
    const Clock::time_point start = Clock::now();
    while (closed.empty() && Clock::now() - start < 10s)
    {
        for (std::size_t i = 0; i < held.size(); ++i)
        {
            if (held[i]->closedWithin(20ms))
            {
                closed.push_back(i);
            }
        }
    }
    ASSERT_EQ(closed.size(), 1U);
    EXPECT_FALSE(held[closed.front()]->received());
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Http server: 127.0.0.2 holds 3 connections, further ones are closed"))
        << log.dump();
    EXPECT_TRUE(answersOthers());

    held.erase(held.begin() + static_cast<std::ptrdiff_t>(closed.front()));
    for (const auto& client : held)
    {
        EXPECT_FALSE(client->closedWithin(0ms));
    }
    // One place freed: a request from that address is served once the server has seen the close.
    held.pop_back();
    bool served = false;
    for (const Clock::time_point retry = Clock::now(); !served && Clock::now() - retry < 10s;)
    {
        RawClient again(server->port(), "127.0.0.2");
        served = again.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && again.answer(2s).has_value();
    }
    EXPECT_TRUE(served);
}

// Framing that a reader in front of the server could take differently, and targets with control characters:
// each is answered 400 and the connection closed, so the request sent behind it is never answered.
struct FramingCase
{
    const char* name;
    std::string request;
};

std::ostream& operator<<(std::ostream& os, const FramingCase& c)
{
    return os << c.name;
}

class HttpServerFramings : public HttpServerBoundsTest, public ::testing::WithParamInterface<FramingCase>
{
};

TEST_P(HttpServerFramings, AreRefusedAndTheConnectionCloses)
{
    const std::string behind = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RawClient client(server->port());
    ASSERT_TRUE(client.send(GetParam().request + behind));
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->head << answer->body;
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
    EXPECT_NE(answer->head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer->head;
    EXPECT_TRUE(client.closedWithin(10s));
    EXPECT_FALSE(client.answer(0ms)) << "the request behind was answered";
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Handle "), 0) << log.dump();
}

const std::string echoHead = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                             + "\r\nContent-Type: application/json\r\n";

INSTANTIATE_TEST_SUITE_P(
    Refused, HttpServerFramings,
    ::testing::Values(
        FramingCase{"LengthWithChunked",
                    echoHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        FramingCase{"ChunkedWithLength",
                    echoHead + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"},
        FramingCase{"DifferingLengths", echoHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} "},
        FramingCase{"SpaceBeforeColon", echoHead + "Content-Length : 2\r\n\r\n{}"},
        FramingCase{"TabBeforeColon", echoHead + "Content-Length\t: 2\r\n\r\n{}"},
        FramingCase{"FoldedLine", echoHead + "X-Folded: a\r\n b\r\nContent-Length: 2\r\n\r\n{}"},
        FramingCase{"BareLineFeedInHeaders", "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\nX-A: b\r\n\r\n"},
        FramingCase{"BareLineFeedEndingTheHead", "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\n"},
        FramingCase{"PercentEncodedLength", echoHead + "Content-Length: %32\r\n\r\n{}"},
        FramingCase{"ChunkNotEndedByCrLf", echoHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}xx0\r\n\r\n"},
        FramingCase{"ChunkEndedByLineFeed", echoHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\n0\r\n\r\n"},
        FramingCase{"ChunkSizeWithPrefix", echoHead + "Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n"},
        FramingCase{"NegativeChunkSize", echoHead + "Transfer-Encoding: chunked\r\n\r\n-2\r\n{}\r\n0\r\n\r\n"},
        FramingCase{"BlankBeforeChunkSize", echoHead + "Transfer-Encoding: chunked\r\n\r\n 2\r\n{}\r\n0\r\n\r\n"},
        FramingCase{"NoHost", "GET /api/v1/open HTTP/1.1\r\n\r\n"},
        FramingCase{"TwoHosts", "GET /api/v1/open HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        FramingCase{"ControlInAHeaderValue", std::string("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n", 55)},
        FramingCase{"NulInTheTarget", std::string("GET /hls/a.ts\0.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 50)},
        FramingCase{"EncodedNulInTheTarget", "GET /hls/a.ts%00.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        FramingCase{"EncodedLineFeedInTheQuery", "GET /api/v1/open?a=%0a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        FramingCase{"ControlInTheTarget", "GET /api/v1/\x01open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Free memory is given back to the system off the loop: while a give-back takes long, a call from another
// client is answered all the same.
TEST_F(HttpServerBoundsTest, GivingMemoryBackHoldsNoCallBack)
{
    const trimtrap::Hold hold;
    // 12 MiB read and echoed, then released with the connection: past what makes the loop give memory back.
    {
        RawClient large(server->port());
        const std::string body = R"({"a":")" + std::string(12 * mebibyte, 'x') + R"("})";
        ASSERT_TRUE(large.send(echoHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        const auto echoed = large.answer();
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->status, 200);
    }
    {
        std::unique_lock lock(trimtrap::mutex);
        ASSERT_TRUE(trimtrap::changed.wait_for(lock, 10s, [] { return trimtrap::waiting > 0; }))
            << "memory was not given back";
    }
    RawClient other(server->port(), "127.0.0.2");
    ASSERT_TRUE(other.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = other.answer(3s);
    ASSERT_TRUE(answer) << "the call waited for the give-back";
    EXPECT_EQ(answer->status, 200);
}

// A client that waits for the server's go before it sends its body gets it once the head is read.
TEST_F(HttpServerBoundsTest, ContinueIsSentBeforeTheBody)
{
    RawClient client(server->port());
    ASSERT_TRUE(client.send(echoHead + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    const auto go = client.answer();
    ASSERT_TRUE(go);
    EXPECT_EQ(go->status, 100);
    ASSERT_TRUE(client.send("{}"));
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_FALSE(client.answer(200ms)) << "a second continue";
}

// Header values reach the server as sent: a percent-encoded blank is no blank.
TEST_F(HttpServerBoundsTest, HeaderValuesAreNotPercentDecoded)
{
    for (const auto& [authorization, status] : {std::pair("Bearer " + adminToken, 200),
                                                std::pair("Bearer%20" + adminToken, 400)})
    {
        RawClient client(server->port());
        ASSERT_TRUE(client.send(
            "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization
            + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
        const auto answer = client.answer();
        ASSERT_TRUE(answer) << authorization;
        EXPECT_EQ(answer->status, status) << authorization << " " << answer->body;
        EXPECT_NE(answer->head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer->head;
    }
}

// Requests whose bodies come slowly hold no worker: with every worker's worth of them waiting, a request from
// another address is answered at once, and each slow body is answered 408 at its own deadline.
TEST_F(HttpServerBoundsTest, SlowBodiesHoldNoWorker)
{
    http::HttpServerLimits limits;
    limits.workers = 4;
    limits.maxConnectionsPerAddress = 8;
    limits.bodyTimeout = 3s;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (std::size_t i = 0; i < 2 * limits.workers; ++i)
    {
        slow.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send(loginHead + "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"));
    }
    // Each has been taken from the accept queue once it is counted against its address; a worker serving it
    // would wait for its body.
    for (const auto& client : slow)
    {
        EXPECT_FALSE(client->closedWithin(0ms));
    }
    // A worker reading a body would wait the library's 5 s for each of its bytes.
    httplib::Client other("127.0.0.1", server->port());
    other.set_connection_timeout(2s);
    other.set_read_timeout(2s);
    const Clock::time_point asked = Clock::now();
    const auto answer = other.Get("/api/v1/open");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(Clock::now() - asked, 2s);
    for (const auto& client : slow)
    {
        const auto late = client->answer(10s);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->status, 408);
        EXPECT_EQ(late->body, "Request body not complete in time");
        EXPECT_TRUE(client->closedWithin(10s));
    }
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: POST /api/v1/login 408 Request body not complete in time"))
        << log.dump();
}

// A client that does not read its answer holds no worker, and the answer is cut off once none of it was taken
// for the answer's time.
TEST_F(HttpServerBoundsTest, AnswerHasADeadline)
{
    http::HttpServerLimits limits;
    limits.workers = 1;
    limits.answerTimeout = 500ms;
    limits.keepAliveTimeout = 300ms;
    start(limits);
    const std::size_t before = openFiles();
    // Its echo is more than the sockets' buffers on both sides take.
    const std::string json = R"({"a":")" + std::string(15 * mebibyte, 'x') + R"("})";
    RawClient reader(server->port(), "127.0.0.2");
    ASSERT_TRUE(reader.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                            + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size())
                            + "\r\n\r\n" + json));
    {
        httplib::Client other("127.0.0.1", server->port());
        other.set_connection_timeout(3s);
        other.set_read_timeout(3s);
        const auto answer = other.Get("/api/v1/open");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
    }
    // The answer not taken in time is cut off: the server's end is closed, and the client gets a part of it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return openFiles() <= before + 1; }, 20s));
    EXPECT_FALSE(reader.answer(10s));
    EXPECT_TRUE(reader.closedWithin(1s));
    // So that an operator sees why the client stopped getting it.
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: POST /api/v1/echo 408 Answer cut off, the client took none of it in time"))
        << log.dump();
}

// The bodies all connections hold together are bounded past the first 64 KiB of each: a large body that would
// pass the bound is answered 503, while small requests still pass.
TEST_F(HttpServerBoundsTest, BodiesHeldTogetherAreBounded)
{
    http::HttpServerLimits limits;
    limits.maxBufferedBodyBytes = 2 * mebibyte;
    start(limits);
    const std::string head = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                             + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(4 * mebibyte)
                             + "\r\n\r\n";
    // Each holds 1.5 MiB of a body of 4 MiB: whichever the server reads last passes the bound.
    RawClient first(server->port(), "127.0.0.2");
    RawClient second(server->port(), "127.0.0.3");
    ASSERT_TRUE(first.send(head + std::string(mebibyte + 512 * 1024, ' ')));
    ASSERT_TRUE(second.send(head + std::string(mebibyte + 512 * 1024, ' ')));
    std::optional<Answer> refused;
    RawClient* held = nullptr;
    for (const Clock::time_point start = Clock::now(); !refused && Clock::now() - start < 20s;)
    {
        if ((refused = first.answer(20ms)))
        {
            held = &second;
        }
        else if ((refused = second.answer(20ms)))
        {
            held = &first;
        }
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "Too many request bodies held");
    EXPECT_FALSE(held->closedWithin(0ms));

    RawClient small(server->port(), "127.0.0.4");
    const std::string json = R"({"a":")" + std::string(32 * 1024, 'x') + R"("})";
    ASSERT_TRUE(small.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size())
                           + "\r\n\r\n" + json));
    const auto answer = small.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

} // namespace httpserverboundstest

namespace httpserverboundstest {

// The server holds a bounded number of connections from all addresses together; one more from an address that
// holds its share already is closed at once, counted in a WARNING, and a place given back is taken again. Left at 0, the bound is a quarter of the
// open-file limit, and the bodies held together an eighth of the memory.
TEST_F(HttpServerBoundsTest, ConnectionsInTotalAreBounded)
{
    EXPECT_EQ(server->limits().maxConnections, http::openFileLimit().value_or(65536) / 4);
    EXPECT_GT(server->limits().maxBufferedBodyBytes, 0u);
    http::HttpServerLimits limits;
    limits.maxConnections = 4;
    start(limits);
    const std::string getOpen = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> held;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    {
        held.push_back(std::make_unique<RawClient>(server->port(), from));
        ASSERT_TRUE(held.back()->send(getOpen));
        ASSERT_TRUE(held.back()->answer(5s)) << from;
    }
    RawClient refused(server->port(), "127.0.0.2");
    EXPECT_TRUE(refused.closedWithin(5s));
    EXPECT_FALSE(refused.received());
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Http server: 4 connections open, further ones are closed (1 since the last report)"))
        << log.dump();
    held.pop_back();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            RawClient again(server->port(), "127.0.0.6");
            return again.send(getOpen) && again.answer(2s).has_value();
        },
        10s));
}

// A request whose body passes its first 64 KiB is answered 401 at its head when the head carries no valid
// token, before any of the body is read; the login's body is read.
TEST_F(HttpServerBoundsTest, LargeBodyWithoutTokenIsRefusedAtItsHead)
{
    const std::string head = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 8388608\r\n";
    for (const auto& [authorization, reason] :
         std::vector<std::pair<std::string, std::string>>{{"", "Authorization needed"},
                                                          {"Authorization: Basic dXNlcjpwYXNz\r\n", "Authorization needed"},
                                                          {"Authorization: Bearer wrong\r\n", "Token is not valid"}})
    {
        RawClient client(server->port(), "127.0.0.2");
        ASSERT_TRUE(client.send(head + authorization + "\r\n"));
        const auto answer = client.answer(5s);
        ASSERT_TRUE(answer) << authorization;
        EXPECT_EQ(answer->status, 401) << authorization;
        EXPECT_EQ(answer->body, reason);
        EXPECT_TRUE(client.closedWithin(5s));
    }
    RawClient login(server->port(), "127.0.0.3");
    ASSERT_TRUE(login.send(loginHead + "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n"));
    EXPECT_FALSE(login.answer(500ms));
    RawClient authorized(server->port(), "127.0.0.4");
    ASSERT_TRUE(authorized.send(head + "Authorization: Bearer " + adminToken + "\r\n\r\n"));
    EXPECT_FALSE(authorized.answer(500ms));
}

} // namespace httpserverboundstest

namespace httpserverboundstest {

// An address that fills its bound, lets its count fall to nothing and fills it again, over and over, is warned of
// once a minute, not at each round.
TEST_F(HttpServerBoundsTest, AnAddressFillingItsBoundAgainAndAgainIsWarnedOfOnceAMinute)
{
    http::HttpServerLimits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.headTimeout = 60s;
    start(limits);
    const std::size_t idle = openFiles();
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 3; ++i)
        {
            held.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.6"));
            ASSERT_TRUE(held.back()->connected());
        }
        bool refused = false;
        const Clock::time_point begun = Clock::now();
        while (!refused && Clock::now() - begun < 10s)
        {
            for (const auto& client : held)
            {
                refused = refused || client->closedWithin(20ms);
            }
        }
        ASSERT_TRUE(refused) << "round " << round;
        held.clear();
        // The server has closed them all: the address holds nothing before the next round.
        ASSERT_TRUE(testsupport::waitUntil([&] { return openFiles() <= idle; })) << openFiles() << " " << idle;
    }
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Http server: 127.0.0.6 holds 2 connections, further ones are closed"),
              1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Http server: 127.0.0.6 holds 2 connections, further ones are closed"),
              rounds - 1)
        << log.dump();
}

// What a client can cause at will is logged at a bounded rate: of 50 requests refused alike from one address,
// the first 5 are written in that minute; another address has its own 5, and a path that nothing serves is a
// refusal like the others.
TEST_F(HttpServerBoundsTest, RefusalsAreLoggedAtABoundedRate)
{
    std::string pipelined;
    for (int i = 0; i < 50; ++i)
    {
        pipelined += "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 2\r\n\r\n{}";
    }
    for (const char* from : {"127.0.0.77", "127.0.0.78"})
    {
        RawClient client(server->port(), from);
        ASSERT_TRUE(client.send(pipelined));
        for (int i = 0; i < 50; ++i)
        {
            const auto answer = client.answer(5s);
            ASSERT_TRUE(answer) << i;
            EXPECT_EQ(answer->status, 401);
        }
    }
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: POST /api/v1/echo 401 Authorization needed"), 10)
        << log.dump();
    RawClient absent(server->port(), "127.0.0.79");
    ASSERT_TRUE(absent.send("GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = absent.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Request refused: GET /api/v1/none 404 Not found")) << log.dump();
}

} // namespace httpserverboundstest

namespace httpserverboundstest {

// When all connections are taken, an address holding less than its fair share still gets in: the address
// holding the most loses the connection that has gone longest without a complete request, not one being
// answered nor a younger one; the closure is counted in the WARNING.
TEST_F(HttpServerBoundsTest, FullTotalMakesRoomForAnAddressUnderItsShare)
{
    http::HttpServerLimits limits;
    limits.maxConnections = 4;
    start(limits);
    const std::string json = R"({"a":")" + std::string(4 * mebibyte, 'x') + R"("})";
    RawClient answered(server->port(), "127.0.0.2", 4096);
    ASSERT_TRUE(answered.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                              + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size())
                              + "\r\n\r\n" + json));
    ASSERT_TRUE(answered.readableWithin(5s));
    RawClient silent(server->port(), "127.0.0.2");
    RawClient heading(server->port(), "127.0.0.2");
    ASSERT_TRUE(heading.send("GET /api/v1/open HTTP/1.1\r\n"));
    RawClient other(server->port(), "127.0.0.3");
    ASSERT_TRUE(other.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(other.answer(5s));

    RawClient newcomer(server->port(), "127.0.0.4");
    ASSERT_TRUE(newcomer.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = newcomer.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(silent.closedWithin(5s));
    EXPECT_FALSE(silent.received());
    ASSERT_TRUE(heading.send("Host: 127.0.0.1\r\n\r\n"));
    const auto headed = heading.answer(5s);
    ASSERT_TRUE(headed);
    EXPECT_EQ(headed->status, 200);
    EXPECT_FALSE(answered.closedWithin(0ms));
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Http server: 4 connections open, further ones are closed (1 since the last report)"))
        << log.dump();
}

// Everything connections hold is counted in one total: past it the connections holding the most without a
// token are refused first (503), while a body sent with a token is read whole and answered.
TEST_F(HttpServerBoundsTest, HeldBytesTogetherAreBoundedStrangersFirst)
{
    http::HttpServerLimits limits;
    limits.maxHeldBytes = 8 * mebibyte;
    start(limits);
    const std::string json = R"({"a":")" + std::string(3 * mebibyte, 'x') + R"("})";
    RawClient vouched(server->port(), "127.0.0.2");
    ASSERT_TRUE(vouched.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                             + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size())
                             + "\r\n\r\n" + json.substr(0, json.size() / 2)));
    std::vector<std::unique_ptr<RawClient>> strangers;
    const std::string partialHead = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(7000, 'p')
                                    + "\r\n";
    // 128 heads of 56 KB, not ended, and the half of a body of 3 MiB pass the bound.
    for (int i = 0; i < 128; ++i)
    {
        const std::string from = "127.0.0." + std::to_string(10 + i / 8);
        strangers.push_back(std::make_unique<RawClient>(server->port(), from.c_str()));
        std::string head = partialHead;
        for (int line = 0; line < 7; ++line)
        {
            head += "X-Pad-" + std::to_string(line) + ": " + std::string(7000, 'p') + "\r\n";
        }
        ASSERT_TRUE(strangers.back()->send(head));
    }
    ASSERT_TRUE(vouched.send(json.substr(json.size() / 2)));
    const auto echoed = vouched.answer(20s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, 200);
    EXPECT_EQ(echoed->body.size(), json.size() + std::string(R"(,"token":")").size() + adminToken.size() + 1);
    int refused = 0;
    for (const auto& stranger : strangers)
    {
        const auto answer = stranger->answer(20ms);
        if (answer && answer->status == 503)
        {
            EXPECT_EQ(answer->body, "Too many request bodies held");
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

// What a connection held leaves the total with it: many connections one after the other, each with a large
// head and gone in the middle of its body, leave room under a total that holds only a few of them at once.
TEST_F(HttpServerBoundsTest, HeldBytesLeaveTheTotalWithTheirConnection)
{
    http::HttpServerLimits limits;
    limits.maxHeldBytes = mebibyte;
    start(limits);
    std::string pad;
    for (int line = 0; line < 7; ++line)
    {
        pad += "X-Pad-" + std::to_string(line) + ": " + std::string(7000, 'p') + "\r\n";
    }
    for (int i = 0; i < 60; ++i)
    {
        RawClient client(server->port(), "127.0.0.2");
        // The continue says the head was read.
        ASSERT_TRUE(client.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Expect: 100-continue\r\nContent-Length: 10\r\n" + pad + "\r\n"));
        ASSERT_TRUE(client.readableWithin(5s)) << i;
        ASSERT_TRUE(client.send("{\"a\""));
    }
    // Its head and body are held while it waits for the continue: past the total they would be refused.
    RawClient last(server->port(), "127.0.0.3");
    ASSERT_TRUE(last.send("POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Authorization: Bearer " + adminToken + "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
                          + pad + "\r\n"));
    const auto go = last.answer(5s);
    ASSERT_TRUE(go);
    ASSERT_EQ(go->status, 100) << go->body;
    ASSERT_TRUE(last.send("{}"));
    const auto answer = last.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
}

// A login's body is dropped as it arrives, never held: a login body larger than every bound of held bytes is
// taken, the login answered, and the connection serves its next request.
TEST_F(HttpServerBoundsTest, LoginBodyIsDroppedAsItArrives)
{
    http::HttpServerLimits limits;
    limits.maxBufferedBodyBytes = mebibyte;
    limits.maxHeldBytes = mebibyte;
    start(limits);
    RawClient client(server->port(), "127.0.0.2");
    const std::string body(4 * mebibyte, ' ');
    ASSERT_TRUE(client.send(loginHead + "Authorization: Basic dXNlcjpwYXNz\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
                            + "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto login = client.answer(10s);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 406);
    EXPECT_EQ(login->body, "Authentication failed");
    const auto next = client.answer(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// An echo of a JSON body of the bytes with the admin's token, and the size of its answer.
std::string vouchedEcho(std::size_t bytes, std::size_t& answerBytes)
{
    const std::string json = R"({"a":")" + std::string(bytes, 'x') + R"("})";
    answerBytes = json.size() + std::string(R"(,"token":")").size() + adminToken.size() + 1;
    return "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n"
           + json;
}

// Past the total of held bytes, the connections that hold little (a viewer of a served file, an idle kept
// connection, a small head) stay, and so do answers to a client with a valid token: only what holds much
// without a token is closed, with a record of its address, its bytes and what it was doing. A further answer
// of the route whose answers fill the total is made once there is room again.
TEST_F(HttpServerBoundsTest, HeldBytesTotalClosesOnlyWhatHoldsMuch)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const std::size_t fileBytes = 8 * mebibyte;
    std::ofstream(files.filePath(QStringLiteral("v.ts")).toStdString(), std::ios::binary) << std::string(fileBytes, 'v');
    http::HttpServerLimits limits;
    limits.maxHeldBytes = 8 * mebibyte;
    limits.keepAliveTimeout = 60s;
    limits.headTimeout = 60s;
    limits.maxLineBytes = 64 * 1024;
    limits.maxHeadBytes = 5 * mebibyte;
    start(limits, files.path().toStdString());

    RawClient viewer(server->port(), "127.0.0.3", 4096);
    ASSERT_TRUE(viewer.send("GET /hls/v.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(viewer.readableWithin(5s));
    RawClient idle(server->port(), "127.0.0.4");
    ASSERT_TRUE(idle.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(idle.answer(5s));
    RawClient heading(server->port(), "127.0.0.5");
    ASSERT_TRUE(heading.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(2000, 'p')
                             + "\r\n"));
    // Two answers of 3 MiB asked at once, which their client does not take yet, take most of the total.
    std::vector<std::unique_ptr<RawClient>> answers;
    const std::string big = "GET /api/v1/big HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken + "\r\n";
    for (int i = 0; i < 2; ++i)
    {
        answers.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2", 4096));
        ASSERT_TRUE(answers.back()->send(big));
    }
    for (const auto& client : answers)
    {
        ASSERT_TRUE(client->send("\r\n"));
    }
    for (const auto& client : answers)
    {
        ASSERT_TRUE(client->readableWithin(10s));
    }
    // A head of 4.5 MB without a token holds much, and passes the total.
    RawClient stranger(server->port(), "127.0.0.6");
    std::string head = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int line = 0; line < 70; ++line)
    {
        head += "X-Pad-" + std::to_string(line) + ": " + std::string(64000, 'p') + "\r\n";
    }
    ASSERT_TRUE(stranger.send(head));
    const auto refused = stranger.answer(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "Too many request bodies held");
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Connection of 127.0.0.6 closed, connections hold too much: it held "), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "bytes, sending its request head"), 1) << log.dump();
    // The total has no room for another answer of a route that answers large: it waits.
    RawClient further(server->port(), "127.0.0.2");
    ASSERT_TRUE(further.send(big + "\r\n"));
    EXPECT_FALSE(further.readableWithin(300ms));

    for (std::size_t i = 0; i < answers.size(); ++i)
    {
        const auto answer = answers[i]->answer(20s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
        EXPECT_GT(answer->body.size(), 3 * mebibyte) << i;
    }
    const auto furtherAnswer = further.answer(10s);
    ASSERT_TRUE(furtherAnswer);
    EXPECT_EQ(furtherAnswer->status, 200);
    EXPECT_GT(furtherAnswer->body.size(), 3 * mebibyte);
    const auto viewed = viewer.answer(20s);
    ASSERT_TRUE(viewed);
    EXPECT_EQ(viewed->body.size(), fileBytes);
    ASSERT_TRUE(idle.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto again = idle.answer(5s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    ASSERT_TRUE(heading.send("\r\n"));
    const auto headed = heading.answer(5s);
    ASSERT_TRUE(headed);
    EXPECT_EQ(headed->status, 200);
}

// Every answer takes its room from the total before it is made, whichever address asks: of many addresses asking a
// large answer and taking it slowly, only those the total has room for are made; the others wait, and past the
// answer time-out they hear 503 with when to ask again. Meanwhile a small answer and a body with a valid token are
// answered as usual, and no answer that its client takes is cut.
TEST_F(HttpServerBoundsTest, AnswersOfManyAddressesTakeTheirRoomFromTheTotal)
{
    http::HttpServerLimits limits;
    limits.maxHeldBytes = 12 * mebibyte;
    limits.answerTimeout = 2s;
    limits.keepAliveTimeout = 60s;
    limits.headTimeout = 60s;
    start(limits);
    const std::string big = "GET /api/v1/big HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                            + "\r\n\r\n";
    {
        RawClient known(server->port(), "127.0.0.2");
        ASSERT_TRUE(known.send(big));
        const auto answer = known.answer(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    ASSERT_TRUE(answersOthers());

    std::vector<std::unique_ptr<RawClient>> askers;
    for (int i = 0; i < 8; ++i)
    {
        const std::string from = "127.0.1." + std::to_string(1 + i);
        askers.push_back(std::make_unique<RawClient>(server->port(), from.c_str(), 4096));
        ASSERT_TRUE(askers.back()->send(big));
    }
    // Answers may take 10.5 MiB of the total, and one of 3 MiB takes twice that while it is made: two are made, the
    // others are not.
    const Clock::time_point madeBy = Clock::now() + 1s;
    std::vector<RawClient*> made;
    std::vector<RawClient*> waiting;
    for (const auto& asker : askers)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(madeBy - Clock::now());
        (asker->readableWithin(std::max(0ms, left)) ? made : waiting).push_back(asker.get());
    }
    EXPECT_EQ(made.size(), 2u);
    // The clients of the answers made take a little of them now and then, while the others wait.
    const auto takeALittle = [&made] {
        for (RawClient* client : made)
        {
            client->receiveAtLeast(client->receivedSoFar().size() + 1, 0ms);
        }
    };
    RawClient newcomer(server->port(), "127.0.2.1");
    ASSERT_TRUE(newcomer.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto small = newcomer.answer(1s);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    std::size_t echoBytes = 0;
    RawClient body(server->port(), "127.0.2.2");
    ASSERT_TRUE(body.send(vouchedEcho(100 * 1000, echoBytes)));
    const auto echoed = body.answer(5s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, 200) << echoed->body;
    EXPECT_EQ(echoed->body.size(), echoBytes);

    const Clock::time_point refusedBy = Clock::now() + 10s;
    for (RawClient* client : waiting)
    {
        std::optional<Answer> refused;
        while (!refused && Clock::now() < refusedBy)
        {
            takeALittle();
            refused = client->answer(100ms);
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(refused->body, "Too many answers held");
        EXPECT_NE(refused->head.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused->head;
    }
    for (RawClient* client : made)
    {
        const auto answer = client->answer(20s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_GT(answer->body.size(), 3 * mebibyte);
    }
}

// When all connections are taken, the room for a new address is made over every address at its share: the
// silent connections of three addresses go before the answers of a fourth, however that one sorts.
TEST_F(HttpServerBoundsTest, FullTotalClosesSilentConnectionsOfAnyAddressBeforeAnswers)
{
    http::HttpServerLimits limits;
    limits.maxConnections = 16;
    limits.headTimeout = 60s;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> answers;
    std::size_t answerBytes = 0;
    for (int i = 0; i < 4; ++i)
    {
        answers.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2", 4096));
        ASSERT_TRUE(answers.back()->send(vouchedEcho(mebibyte, answerBytes)));
        ASSERT_TRUE(answers.back()->readableWithin(10s)) << i;
    }
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 12; ++i)
    {
        const std::string from = "127.0.0." + std::to_string(3 + i / 4);
        silent.push_back(std::make_unique<RawClient>(server->port(), from.c_str()));
        ASSERT_TRUE(silent.back()->connected());
    }
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < 8; ++i)
    {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        newcomers.push_back(std::make_unique<RawClient>(server->port(), from.c_str()));
        ASSERT_TRUE(newcomers.back()->send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto answer = newcomers.back()->answer(5s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
    }
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
        const auto answer = answers[i]->answer(20s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->body.size(), answerBytes) << i;
    }
    int closed = 0;
    for (const auto& client : silent)
    {
        closed += client->closedWithin(100ms) ? 1 : 0;
    }
    EXPECT_EQ(closed, 8);
}

// Inside an address, the answer its client reads goes after one its client takes nothing of, however old.
TEST_F(HttpServerBoundsTest, FullTotalClosesAnAnswerNotTakenBeforeOneThatIsRead)
{
    http::HttpServerLimits limits;
    limits.maxConnections = 2;
    start(limits);
    const std::string big = "GET /api/v1/big HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + adminToken
                            + "\r\n\r\n";
    RawClient reading(server->port(), "127.0.0.2");
    ASSERT_TRUE(reading.send(big));
    ASSERT_TRUE(reading.receiveAtLeast(3 * mebibyte / 2, 10s));
    RawClient notTaking(server->port(), "127.0.0.2", 4096);
    ASSERT_TRUE(notTaking.send(big));
    ASSERT_TRUE(notTaking.readableWithin(10s));

    RawClient newcomer(server->port(), "127.0.0.3");
    ASSERT_TRUE(newcomer.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = newcomer.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(notTaking.closedWithin(5s));
    const auto read = reading.answer(10s);
    ASSERT_TRUE(read);
    EXPECT_GT(read->body.size(), 3 * mebibyte);
}

} // namespace httpserverboundstest

namespace httpserverboundstest {

// What one address holds when the server is full.
struct Holding
{
    enum Kind
    {
        // Connected, nothing sent.
        Silent,
        // A served file it has read the start of, a small receive buffer, then reading no more.
        Reading,
        // A call answered with a valid token, its connection kept.
        VouchedIdle,
    };
    const char* source;
    int count;
    Kind kind;
};

struct RoomCase
{
    const char* name;
    std::size_t places;
    std::vector<Holding> holdings;
    // Each opens a connection and calls an open route while the server is full, and keeps it (idle, a later one's
    // place may be taken from it before the readers').
    std::vector<const char*> newcomers;
    // The holders of each kind closed for them.
    int silentLost;
    int readersLost;
    int vouchedLost;
    // When set, every holder closed is of this address.
    const char* losing;
};

std::ostream& operator<<(std::ostream& os, const RoomCase& c)
{
    return os << c.name;
}

class HttpServerRoom : public HttpServerBoundsTest, public ::testing::WithParamInterface<RoomCase>
{
};

// When all connections are taken, a newcomer of an address holding none gets in however many addresses hold
// them, and one of an address under its fair share gets in from an address holding at least two more: the
// connection closed for it is chosen over every address, one without a token before one with a token, an idle one
// before one whose client reads its answer, the reader of the address holding the most readers.
TEST_P(HttpServerRoom, ANewcomerGetsInAndTheRightConnectionMakesRoom)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    std::ofstream(files.filePath(QStringLiteral("v.ts")).toStdString(), std::ios::binary) << std::string(8 * mebibyte, 'v');
    http::HttpServerLimits limits;
    limits.maxConnections = GetParam().places;
    limits.headTimeout = 60s;
    limits.keepAliveTimeout = 60s;
    start(limits, files.path().toStdString());
    struct Held
    {
        std::unique_ptr<RawClient> client;
        Holding::Kind kind;
        std::string source;
    };
    std::vector<Held> held;
    for (const Holding& holding : GetParam().holdings)
    {
        for (int i = 0; i < holding.count; ++i)
        {
            auto client = std::make_unique<RawClient>(server->port(), holding.source,
                                                      holding.kind == Holding::Reading ? 4096 : 0);
            ASSERT_TRUE(client->connected()) << holding.source;
            if (holding.kind == Holding::Reading)
            {
                ASSERT_TRUE(client->send("GET /hls/v.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
                // Well past what its receive buffer takes unread.
                ASSERT_TRUE(client->receiveAtLeast(256 * 1024, 10s)) << holding.source;
            }
            else if (holding.kind == Holding::VouchedIdle)
            {
                std::size_t answerBytes = 0;
                ASSERT_TRUE(client->send(vouchedEcho(10, answerBytes)));
                const auto answer = client->answer(5s);
                ASSERT_TRUE(answer) << holding.source;
                ASSERT_EQ(answer->status, 200);
            }
            held.push_back({std::move(client), holding.kind, holding.source});
        }
    }
    // Each keeps its place.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (const char* source : GetParam().newcomers)
    {
        newcomers.push_back(std::make_unique<RawClient>(server->port(), source));
        ASSERT_TRUE(newcomers.back()->send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << source;
        const auto answer = newcomers.back()->answer(5s);
        ASSERT_TRUE(answer) << source << " was not let in";
        EXPECT_EQ(answer->status, 200) << source;
    }
    int lost[3] = {0, 0, 0};
    for (const Held& one : held)
    {
        if (one.client->closedWithin(100ms))
        {
            ++lost[one.kind];
            if (GetParam().losing != nullptr)
            {
                EXPECT_EQ(one.source, GetParam().losing);
            }
        }
    }
    EXPECT_EQ(lost[Holding::Silent], GetParam().silentLost);
    EXPECT_EQ(lost[Holding::Reading], GetParam().readersLost);
    EXPECT_EQ(lost[Holding::VouchedIdle], GetParam().vouchedLost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpServerRoom,
    ::testing::Values(
        // As seen: more addresses than places, one connection each.
        RoomCase{"MoreAddressesThanPlaces",
                 8,
                 {{"127.0.1.1", 1, Holding::Silent}, {"127.0.1.2", 1, Holding::Silent}, {"127.0.1.3", 1, Holding::Silent},
                  {"127.0.1.4", 1, Holding::Silent}, {"127.0.1.5", 1, Holding::Silent}, {"127.0.1.6", 1, Holding::Silent},
                  {"127.0.1.7", 1, Holding::Silent}, {"127.0.1.8", 1, Holding::Silent}},
                 {"127.0.2.1", "127.0.2.2", "127.0.2.3"},
                 3, 0, 0, nullptr},
        RoomCase{"IdleBeforeReaders",
                 8,
                 {{"127.0.1.1", 1, Holding::Reading}, {"127.0.1.2", 1, Holding::Reading}, {"127.0.1.3", 1, Holding::Reading},
                  {"127.0.1.4", 1, Holding::Reading}, {"127.0.1.5", 1, Holding::Silent}, {"127.0.1.6", 1, Holding::Silent},
                  {"127.0.1.7", 1, Holding::Silent}, {"127.0.1.8", 1, Holding::Silent}},
                 {"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4"},
                 4, 0, 0, nullptr},
        RoomCase{"WithoutTokenBeforeWithOne",
                 8,
                 {{"127.0.1.1", 1, Holding::VouchedIdle}, {"127.0.1.2", 1, Holding::VouchedIdle},
                  {"127.0.1.3", 1, Holding::VouchedIdle}, {"127.0.1.4", 1, Holding::VouchedIdle},
                  {"127.0.1.5", 1, Holding::Reading}, {"127.0.1.6", 1, Holding::Reading},
                  {"127.0.1.7", 1, Holding::Reading}, {"127.0.1.8", 1, Holding::Reading}},
                 {"127.0.2.1"},
                 0, 1, 0, nullptr},
        RoomCase{"AReaderOfTheAddressHoldingTheMostReaders",
                 8,
                 {{"127.0.1.1", 1, Holding::Reading}, {"127.0.1.2", 5, Holding::Reading},
                  {"127.0.1.3", 1, Holding::Reading}, {"127.0.1.4", 1, Holding::Reading}},
                 {"127.0.2.1"},
                 0, 1, 0, "127.0.1.2"},
        // An address under its share takes a place of one holding two more, never of one holding one more.
        RoomCase{"AnAddressUnderItsShareFromOneHoldingTwoMore",
                 8,
                 {{"127.0.1.1", 2, Holding::Silent}, {"127.0.1.2", 5, Holding::Silent}, {"127.0.1.3", 1, Holding::Silent}},
                 {"127.0.1.3"},
                 1, 0, 0, "127.0.1.2"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

} // namespace httpserverboundstest
