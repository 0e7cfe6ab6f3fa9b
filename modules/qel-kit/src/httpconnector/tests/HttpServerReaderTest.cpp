// The connection loop of the HTTP server over raw sockets from loopback addresses: requests sent behind each
// other, the counts it keeps per address and of the bodies held, and its stop while handlers run.

#include "httpconnector/HttpServer.h"

#include "RawHttpClient.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httpserverreadertest {

using http::HttpMethod;
using http::HttpRoute;
using http::Permissions;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1024 * 1024;

using rawhttp::Answer;
using rawhttp::openFiles;
using rawhttp::residentBytes;
using Client = rawhttp::RawClient;

// Holds the handlers that wait on it until it opens.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, 20s, [this] { return m_open; });
    }

    bool waitForWaiting(int count, std::chrono::milliseconds within = 10s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [this, count] { return m_waiting >= count; });
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

const std::string getOpen = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string postEcho(const std::string& json)
{
    return "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string(json.size()) + "\r\n\r\n" + json;
}

class HttpServerReaderTest : public ::testing::Test
{
protected:
    void start(const http::HttpServerLimits& limits = http::HttpServerLimits())
    {
        server = std::make_unique<http::HttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
        server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("echo"), Permissions{}},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) { return input; }));
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("open"), Permissions{}},
                         http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("held"), Permissions{}},
                         http::HttpServer::NoInputHandler([this] {
                             gate.pass();
                             return QJsonObject{{QStringLiteral("held"), true}};
                         }));
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("text"), Permissions{}},
                         http::HttpServer::JsonTextHandler([this](const QJsonObject&) {
                             gate.pass();
                             return http::HttpServer::JsonText{R"({"text":true})"};
                         }));
        if (!files.empty())
        {
            server->addMountPoint("/hls", files);
            server->addFileType("ts", "video/mp2t");
        }
        server->setLimits(limits);
        server->listen();
    }

    // A file of the size under the folder served at /hls, its bytes a pattern that shows where they come from.
    std::string serveFile(const std::string& name, std::size_t size)
    {
        if (files.empty())
        {
            char folder[] = "/tmp/qel-http-files-XXXXXX";
            files = ::mkdtemp(folder);
        }
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
        {
            bytes[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
        }
        std::ofstream(files + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }

    // Four requests to the held route from the address, each on a connection of its own.
    void holdFour(std::vector<std::unique_ptr<Client>>& busy, const char* address)
    {
        for (int i = 0; i < 4; ++i)
        {
            busy.push_back(std::make_unique<Client>(server->port(), address));
            ASSERT_TRUE(busy.back()->send("GET /api/v1/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        }
    }

    // Opens the gate: every held request is then answered.
    void releaseAndExpectHeldAnswers(const std::vector<std::unique_ptr<Client>>& busy)
    {
        gate.open();
        for (const auto& client : busy)
        {
            const auto held = client->answer(10s);
            ASSERT_TRUE(held);
            EXPECT_EQ(held->body, R"({"held":true})");
        }
    }

    void TearDown() override
    {
        server.reset();
        if (!files.empty())
        {
            std::filesystem::remove_all(files);
        }
    }

    std::string files;
    Gate gate;
    std::unique_ptr<http::HttpServer> server;
};

// Requests sent behind each other in one write, bodies among them, are each answered once and in order.
TEST_F(HttpServerReaderTest, RequestsSentBehindEachOtherAreAnsweredInOrder)
{
    start();
    Client client(server->port());
    const std::string chunked = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"c\":\r\n2\r\n3}\r\n0\r\n\r\n";
    ASSERT_TRUE(client.send(postEcho(R"({"a":1})") + getOpen + chunked + postEcho(R"({"b":2})")));
    const std::vector<std::string> expected{R"({"a":1})", R"({"ok":true})", R"({"c":3})", R"({"b":2})"};
    for (const std::string& body : expected)
    {
        const auto answer = client.answer();
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(answer->status, 200) << body;
        EXPECT_EQ(answer->body, body);
    }
    EXPECT_FALSE(client.answer(500ms));
    EXPECT_FALSE(client.closedWithin(0ms));
}

// Every way a connection ends gives its place back: one address may then hold its bound again.
TEST_F(HttpServerReaderTest, EveryEndOfAConnectionGivesItsPlaceBack)
{
    http::HttpServerLimits limits;
    // The three rounds below open as many connections; each round's closes need not be seen before the next.
    limits.maxConnectionsPerAddress = 15;
    limits.headTimeout = 300ms;
    limits.bodyTimeout = 300ms;
    limits.keepAliveTimeout = 300ms;
    limits.maxBufferedBodyBytes = 256 * 1024;
    start(limits);
    const char* from = "127.0.0.5";
    const std::string bigHead = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: 300000\r\n\r\n";
    for (int round = 0; round < 3; ++round)
    {
        {
            Client midHead(server->port(), from);
            ASSERT_TRUE(midHead.send("GET /api/v1/open HTTP/1.1\r\nHo"));
            Client midBody(server->port(), from);
            ASSERT_TRUE(midBody.send(bigHead + std::string(200000, ' ')));
        }
        {
            Client late(server->port(), from);
            ASSERT_TRUE(late.send("GET /api/v1/open HTTP/1.1\r\n"));
            Client framing(server->port(), from);
            ASSERT_TRUE(framing.send("GET /api/v1/open HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"));
            EXPECT_TRUE(late.closedWithin(10s));
            EXPECT_TRUE(framing.closedWithin(10s));
        }
        {
            Client busy(server->port(), from);
            ASSERT_TRUE(busy.send("GET /api/v1/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + getOpen));
            ASSERT_TRUE(gate.waitForWaiting(round + 1));
            busy.close();
        }
        if (round == 0)
        {
            gate.open();
        }
    }
    // The server sees the closes a little after the clients.
    bool served = false;
    for (const Clock::time_point retry = Clock::now(); !served && Clock::now() - retry < 10s;)
    {
        std::vector<std::unique_ptr<Client>> all;
        for (std::size_t i = 0; i < limits.maxConnectionsPerAddress; ++i)
        {
            all.push_back(std::make_unique<Client>(server->port(), from));
        }
        served = all.front()->send(postEcho("{\"s\":\"" + std::string(240000, 'x') + "\"}"))
                 && all.front()->answer(2s).has_value();
        for (std::size_t i = 1; served && i < all.size(); ++i)
        {
            served = all[i]->send(getOpen) && all[i]->answer(1s).has_value();
        }
    }
    EXPECT_TRUE(served);
}

// A stop while handlers run and connections wait in every phase ends, answers what the handlers hold, and
// leaves no descriptor open.
TEST_F(HttpServerReaderTest, StopWhileHandlersRunClosesEveryConnection)
{
    const std::size_t before = openFiles();
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i)
    {
        clients.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(clients.back()->send("GET /api/v1/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + getOpen));
    }
    ASSERT_TRUE(gate.waitForWaiting(4));
    auto idle = std::make_unique<Client>(server->port());
    ASSERT_TRUE(idle->send(getOpen));
    ASSERT_TRUE(idle->answer());
    auto midHead = std::make_unique<Client>(server->port());
    ASSERT_TRUE(midHead->send("GET /api/v1/open HTTP/1.1\r\n"));
    auto refused = std::make_unique<Client>(server->port());
    ASSERT_TRUE(refused->send("GET /api/v1/open HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(refused->answer());
    // The handlers go on once the server no longer listens, so that the stop meets them running.
    std::thread opener([this, port = server->port()] {
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < 10s;)
        {
            if (!Client(port).connected())
            {
                break;
            }
        }
        gate.open();
    });
    server->stop();
    opener.join();
    for (const auto& client : clients)
    {
        const auto answer = client->answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"held":true})");
        EXPECT_TRUE(client->closedWithin(10s));
    }
    EXPECT_TRUE(idle->closedWithin(10s));
    EXPECT_TRUE(midHead->closedWithin(10s));
    EXPECT_TRUE(refused->closedWithin(10s));
    clients.clear();
    idle.reset();
    midHead.reset();
    refused.reset();
    server.reset();
    EXPECT_EQ(openFiles(), before);
}

// The connection loop reads a body for the same paths the handlers take it for: a target with
// percent-encoded characters is matched decoded, and its body reaches the handler.
TEST_F(HttpServerReaderTest, BodyOfAPercentEncodedApiTargetIsRead)
{
    start();
    Client client(server->port());
    const std::string json = R"({"a":1})";
    ASSERT_TRUE(client.send("POST /%61pi/v1/%65cho?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json + getOpen));
    const auto echoed = client.answer();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, 200) << echoed->body;
    EXPECT_EQ(echoed->body, json);
    const auto behind = client.answer();
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->body, R"({"ok":true})");
}

} // namespace httpserverreadertest

namespace httpserverreadertest {

// Clients that ask for a large file and never read it hold no worker and make the server hold none of the
// file: each gets the start of its answer, and a call from another address is answered at once.
TEST_F(HttpServerReaderTest, ClientsThatNeverReadHoldNoWorker)
{
    http::HttpServerLimits limits;
    limits.workers = 2;
    serveFile("large.ts", 16 * mebibyte);
    start(limits);
    const std::size_t before = residentBytes();
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 8; ++i)
    {
        stalled.push_back(std::make_unique<Client>(server->port(), "127.0.0.2", 4096));
        ASSERT_TRUE(stalled.back()->send("GET /hls/large.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (const auto& client : stalled)
    {
        EXPECT_TRUE(client->readableWithin(5s));
    }
    Client other(server->port());
    ASSERT_TRUE(other.send(getOpen));
    const Clock::time_point asked = Clock::now();
    const auto answer = other.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"ok":true})");
    EXPECT_LT(Clock::now() - asked, 1s);
    // The file's 128 MiB over the eight answers stay in the file.
    EXPECT_LT(residentBytes(), before + 48 * mebibyte);
}

// The answer's deadline counts its progress: a client that reads slowly but steadily gets the whole file,
// though it takes many times the deadline; a HEAD gets the head alone.
TEST_F(HttpServerReaderTest, SteadyReaderGetsTheWholeAnswer)
{
    http::HttpServerLimits limits;
    limits.answerTimeout = 300ms;
    const std::string bytes = serveFile("segment.ts", 8 * mebibyte);
    start(limits);
    Client headOnly(server->port());
    ASSERT_TRUE(headOnly.send("HEAD /hls/segment.ts HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(headOnly.closedWithin(5s));
    const std::string head = headOnly.receivedSoFar();
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
    Client viewer(server->port(), "127.0.0.1", 256 * 1024);
    ASSERT_TRUE(viewer.send("GET /hls/segment.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const Clock::time_point asked = Clock::now();
    // At most 64 KiB a read and a pause after each: the 8 MiB take at least 1.28 s however the reads fall.
    const auto answer = viewer.answerReadSlowly(64 * 1024, 10ms, 60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_GT(Clock::now() - asked, 2 * limits.answerTimeout);
    EXPECT_EQ(answer->body.size(), bytes.size());
    EXPECT_TRUE(answer->body == bytes);
    EXPECT_NE(answer->head.find("Content-Type: video/mp2t\r\n"), std::string::npos) << answer->head;
}

} // namespace httpserverreadertest

namespace httpserverreadertest {

// A request as sent, and what the server makes of it: the status and body, and whether the connection ends.
struct CanonicalCase
{
    const char* name;
    std::string request;
    int status;
    std::string body;
    bool closes;
};

std::ostream& operator<<(std::ostream& os, const CanonicalCase& c)
{
    return os << c.name;
}

const std::string chunkedEcho =
    "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

class HttpServerCanonicalRequests : public HttpServerReaderTest, public ::testing::WithParamInterface<CanonicalCase>
{
};

// One reader decides what a request is: the handlers get it as the connection loop read it, or it is refused;
// every answer has one Connection field.
TEST_P(HttpServerCanonicalRequests, AreTakenAsTheLoopReadThem)
{
    const CanonicalCase& c = GetParam();
    start();
    Client client(server->port());
    ASSERT_TRUE(client.send(c.request));
    const auto answer = client.answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->head << answer->body;
    if (!c.body.empty())
    {
        EXPECT_EQ(answer->body, c.body);
    }
    std::size_t connectionFields = 0;
    for (std::size_t at = answer->head.find("\r\nConnection:"); at != std::string::npos;
         at = answer->head.find("\r\nConnection:", at + 1))
    {
        ++connectionFields;
    }
    EXPECT_LE(connectionFields, 1u) << answer->head;
    EXPECT_EQ(client.closedWithin(c.closes ? 5s : 300ms), c.closes) << answer->head;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, HttpServerCanonicalRequests,
    ::testing::Values(
        CanonicalCase{"OriginForm", getOpen, 200, R"({"ok":true})", false},
        CanonicalCase{"QueryFirst", "GET ?/api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
                      "Request target not in origin form", true},
        CanonicalCase{"NoLeadingSlash", "GET api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "", true},
        CanonicalCase{"AbsoluteForm", "GET http://127.0.0.1/api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
                      "", true},
        CanonicalCase{"AsteriskForGet", "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "", true},
        CanonicalCase{"ChunkedWithTrailer", chunkedEcho + "7\r\n{\"c\":3}\r\n0\r\nX-Check: 1\r\n\r\n", 200,
                      R"({"c":3})", false},
        CanonicalCase{"ChunkExtensions", chunkedEcho + "7;name=value\r\n{\"c\":3}\r\n0;last\r\n\r\n", 200,
                      R"({"c":3})", false},
        CanonicalCase{"TwoEqualLengths",
                      "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 7\r\nContent-Length: 7\r\n\r\n{\"d\":4}",
                      200, R"({"d":4})", false},
        CanonicalCase{"ChunkedInHttp10",
                      "POST /api/v1/echo HTTP/1.0\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked"
                      "\r\n\r\n7\r\n{\"c\":3}\r\n0\r\n\r\n",
                      400, "Transfer-Encoding in HTTP/1.0", true},
        CanonicalCase{"CloseAsked", "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                      200, R"({"ok":true})", true}));

} // namespace httpserverreadertest

namespace httpserverreadertest {

// One address has a bounded share of the workers: its further requests wait, complete, while another
// address is served; they are all answered once the first are done.
TEST_F(HttpServerReaderTest, OneAddressTakesABoundedShareOfTheWorkers)
{
    http::HttpServerLimits limits;
    limits.workers = 4;
    limits.maxBusyPerAddress = 2;
    start(limits);
    std::vector<std::unique_ptr<Client>> busy;
    ASSERT_NO_FATAL_FAILURE(holdFour(busy, "127.0.0.2"));
    ASSERT_TRUE(gate.waitForWaiting(2));
    Client other(server->port(), "127.0.0.3");
    ASSERT_TRUE(other.send(getOpen));
    const auto answer = other.answer(3s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"ok":true})");
    releaseAndExpectHeldAnswers(busy);
}

// A route whose handler writes its answers as text writes large ones: before its first answer tells their size,
// each of its requests takes twice an eighth of the total of held bytes while it is made, so that a crowd asking it
// at once after a start cannot pass the total. Its answers turn out small: the others are then made at once.
TEST_F(HttpServerReaderTest, RequestsOfARouteWrittenAsTextTakeRoomBeforeItsFirstAnswer)
{
    http::HttpServerLimits limits;
    limits.maxHeldBytes = 8 * mebibyte;
    start(limits);
    std::vector<std::unique_ptr<Client>> askers;
    for (int i = 0; i < 8; ++i)
    {
        const std::string from = "127.0.1." + std::to_string(1 + i);
        askers.push_back(std::make_unique<Client>(server->port(), from.c_str()));
        ASSERT_TRUE(askers.back()->send("GET /api/v1/text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // 2 MiB each of the 7 MiB that answers may take.
    ASSERT_TRUE(gate.waitForWaiting(3));
    EXPECT_FALSE(gate.waitForWaiting(4, 300ms));
    gate.open();
    for (std::size_t i = 0; i < askers.size(); ++i)
    {
        const auto answer = askers[i]->answer(5s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"text":true})");
    }
}

// Addresses with requests in the workers never take the kept ones together: a request from an address with
// none busy is answered at once while the others' requests wait, and theirs are all answered later.
TEST_F(HttpServerReaderTest, AddressesWithWorkersBusyLeaveTheKeptOnesToANewAddress)
{
    http::HttpServerLimits limits;
    limits.workers = 8;
    limits.keptWorkers = 2;
    limits.maxBusyPerAddress = 4;
    start(limits);
    std::vector<std::unique_ptr<Client>> busy;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    {
        ASSERT_NO_FATAL_FAILURE(holdFour(busy, address));
    }
    ASSERT_TRUE(gate.waitForWaiting(6));
    for (const char* address : {"127.0.0.5", "127.0.0.6", "127.0.0.5"})
    {
        Client other(server->port(), address);
        ASSERT_TRUE(other.send(getOpen));
        const auto answer = other.answer(3s);
        ASSERT_TRUE(answer) << "from " << address;
        EXPECT_EQ(answer->body, R"({"ok":true})");
    }
    releaseAndExpectHeldAnswers(busy);
}

// A request still waiting for a worker when the server stops is answered 503 at once, not run after the
// requests in the workers.
TEST_F(HttpServerReaderTest, AtTheStopRequestsWaitingForAWorkerAreAnswered503)
{
    http::HttpServerLimits limits;
    limits.workers = 1;
    start(limits);
    Client held(server->port(), "127.0.0.2");
    ASSERT_TRUE(held.send("GET /api/v1/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(gate.waitForWaiting(1));
    Client waiting(server->port(), "127.0.0.3");
    ASSERT_TRUE(waiting.send(getOpen));
    // Answered by the loop itself: once it is, the request sent before it on the other connection is read.
    Client refused(server->port(), "127.0.0.4");
    ASSERT_TRUE(refused.send("GET /api/v1/open HTTP/1.1\r\n\r\n"));
    const auto refusal = refused.answer(3s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);

    std::thread stopping([this] { server->stop(); });
    const auto answer = waiting.answer(3s);
    gate.open();
    stopping.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "The service is stopping");
}

} // namespace httpserverreadertest

namespace httpserverreadertest {

// A complete request waiting for its address's share of the workers is answered like any other, also when its
// client ends its sending behind it (a half-close): the server reads nothing of it while it waits.
TEST_F(HttpServerReaderTest, QueuedRequestIsAnsweredAfterItsClientHalfCloses)
{
    http::HttpServerLimits limits;
    limits.workers = 4;
    limits.maxBusyPerAddress = 1;
    start(limits);
    Client busy(server->port(), "127.0.0.2");
    ASSERT_TRUE(busy.send("GET /api/v1/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(gate.waitForWaiting(1));
    std::vector<std::unique_ptr<Client>> queued;
    for (int i = 0; i < 4; ++i)
    {
        queued.push_back(std::make_unique<Client>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(queued.back()->send(getOpen));
        queued.back()->endSending();
    }
    // Another address is served meanwhile, so the loop has read the queued ones' bytes and their ends.
    Client other(server->port(), "127.0.0.3");
    ASSERT_TRUE(other.send(getOpen));
    ASSERT_TRUE(other.answer(5s));
    gate.open();
    ASSERT_TRUE(busy.answer(10s));
    for (const auto& client : queued)
    {
        const auto answer = client->answer(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"ok":true})");
        EXPECT_TRUE(client->closedWithin(5s));
    }
}

} // namespace httpserverreadertest

namespace httpserverreadertest {

// An answer none of which its client takes, as a file or from memory, to a client with the system's receive buffer
// or a small one.
struct TakesNothingCase
{
    const char* name;
    bool file;
    int receiveBytes;
};

std::ostream& operator<<(std::ostream& os, const TakesNothingCase& c)
{
    return os << c.name;
}

class HttpServerTakesNothing : public HttpServerReaderTest, public ::testing::WithParamInterface<TakesNothingCase>
{
};

// What the system takes into the connection's queue, and what it still takes into the client's after the last
// write, is no progress: only the bytes the client acknowledged are, looked at five times within the answer's
// time, so that the answer is cut within a fifth of that time after its deadline (not twice its time, as when the
// queue's bytes counted).
TEST_P(HttpServerTakesNothing, IsCutWithinAFifthOfItsTimeAfterTheDeadline)
{
    http::HttpServerLimits limits;
    limits.answerTimeout = 4s;
    if (GetParam().file)
    {
        serveFile("large.ts", 64 * mebibyte);
    }
    start(limits);
    const std::size_t before = openFiles();
    Client stalled(server->port(), "127.0.0.2", GetParam().receiveBytes);
    const std::string json = R"({"a":")" + std::string(15 * mebibyte, 'x') + R"("})";
    ASSERT_TRUE(stalled.send(GetParam().file ? "GET /hls/large.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : postEcho(json)));
    // The answer's time runs from its first bytes: making a 15 MiB echo takes seconds in a slow build.
    ASSERT_TRUE(stalled.readableWithin(20s));
    const Clock::time_point asked = Clock::now();
    // The client's socket and the server's end of it; then the server's end alone goes.
    ASSERT_TRUE(testsupport::waitUntil([&] { return openFiles() >= before + 2; }, 5s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return openFiles() <= before + 1; }, 20s));
    const auto took = Clock::now() - asked;
    EXPECT_GT(took, limits.answerTimeout - 500ms);
    EXPECT_LT(took, limits.answerTimeout + limits.answerTimeout / 5 + 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpServerTakesNothing,
                         ::testing::Values(TakesNothingCase{"FileToASmallBuffer", true, 4096},
                                           TakesNothingCase{"FromMemory", false, 0}),
                         [](const ::testing::TestParamInfo<TakesNothingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace httpserverreadertest
