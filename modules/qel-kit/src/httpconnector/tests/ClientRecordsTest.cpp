// Records that any client causes at will (logins, push clients coming and going, refused requests) go at a
// bounded rate, whatever the client sends; raw sockets and the library's client on 127.0.0.1.

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HttpUtils.h"
#include "httpconnector/WebSocketServer.h"

#include "RawHttpClient.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "log/BurstControl.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clientrecordstest {

using appkit::logger::SeverityLevel;
using namespace std::chrono_literals;

// Passwords in clear.
class FakeUsers : public http::AuthService
{
public:
    bool validate(const QString& user, const QString& password) override
    {
        return user == QStringLiteral("admin") && password == QStringLiteral("admin-pass");
    }
};

std::string basic(const std::string& text)
{
    return "Basic " + QByteArray::fromStdString(text).toBase64().toStdString();
}

// Records of INFO and above: what the shipped log settings write.
int writtenRecords(const testsupport::LogCapture& log)
{
    int written = 0;
    for (const auto& record : log.records())
    {
        written += record.severity && *record.severity >= SeverityLevel::INFO ? 1 : 0;
    }
    return written;
}

class ClientRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                        &storage, &storage);
        // Refuses with the value the client sent, as a JSON reader does.
        server->addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("refuse"),
                                         http::Permissions{{QStringLiteral("UNAUTHORIZED")}}},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) -> QJsonObject {
                             BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                   << exception::http::ResponseStatus(http::HttpCode::BadRequest)
                                                   << exception::http::ResponseMessage(
                                                          "Invalid min_timestamp '"
                                                          + input.value(QStringLiteral("min_timestamp")).toString().toStdString()
                                                          + "'"));
                         }));
        // Fails as a database outage would.
        server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("fail"),
                                         http::Permissions{{QStringLiteral("UNAUTHORIZED")}}},
                         http::HttpServer::NoInputHandler([]() -> QJsonObject {
                             BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                   << exception::http::ResponseStatus(http::HttpCode::InternalServerError)
                                                   << exception::http::ResponseMessage("The database is away"));
                         }));
        // Answers as a handler does while the database is away.
        server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("unavailable"),
                                         http::Permissions{{QStringLiteral("UNAUTHORIZED")}}},
                         http::HttpServer::NoInputHandler([]() -> QJsonObject {
                             BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                   << exception::http::ResponseStatus(http::HttpCode::ServiceUnavailable)
                                                   << exception::http::ResponseMessage("Database unavailable"));
                         }));
        server->listen();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        push = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        QObject::connect(push.get(), &http::WebSocketServer::clientDisconnected, push.get(),
                         [this](const http::WebSocketServer::PeerId&) { ++pushGone; }, Qt::DirectConnection);
        push->listen();
        ASSERT_TRUE(testsupport::waitUntil([&] { return push->port() > 0; }));
    }

public:
    int login(const std::string& authorization)
    {
        const auto answer = client->Post("/api/v1/login", {{"Authorization", authorization}}, "", "application/json");
        return answer ? answer->status : 0;
    }

    testsupport::LogCapture log;
    QTemporaryDir folder;
    FakeUsers users;
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}}}};
    zef::apigateway::AuthTokenStorage storage{&users, &groups, folder.filePath(QStringLiteral("qel-archive_auth.json"))};
    std::unique_ptr<http::AuthHttpServer> server;
    std::unique_ptr<httplib::Client> client;
    std::unique_ptr<http::WebSocketServer> push;
    std::atomic<int> pushGone{0};
};

// One kind of event a client repeats at will, and the record of each that is written as it is.
struct EventCase
{
    const char* name;
    std::function<void(ClientRecordsTest& test, int i)> event;
    std::vector<std::string> records;
};

std::ostream& operator<<(std::ostream& os, const EventCase& c)
{
    return os << c.name;
}

class ClientRecords : public ClientRecordsTest, public ::testing::WithParamInterface<EventCase>
{
};

constexpr int events = 100;

// Of a hundred events from one address, only the first 5 records of each kind are written, as they are.
TEST_P(ClientRecords, GoAtABoundedRatePerAddress)
{
    for (int i = 0; i < events; ++i)
    {
        GetParam().event(*this, i);
    }
    for (const std::string& record : GetParam().records)
    {
        EXPECT_EQ(log.count(SeverityLevel::INFO, record), 5) << record << "\n" << log.dump();
    }
    // The kinds, their refusals and the brake's own WARNINGs: a few of each, not one per event.
    EXPECT_LE(writtenRecords(log), 30) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Events, ClientRecords,
    ::testing::Values(
        EventCase{"LoginsWhileTheBrakeHoldsTheName",
                  [](ClientRecordsTest& test, int i) {
                      EXPECT_EQ(test.login(basic("admin:wrong-pass")), i < 5 ? 406 : 429) << i;
                  },
                  {"Authentication request from 127.0.0.1:"}},
        EventCase{"LoginsWithAWrongRefreshToken",
                  [](ClientRecordsTest& test, int i) {
                      EXPECT_EQ(test.login("Bearer " + std::string(40, "0123456789abcdef"[i % 16])), 406) << i;
                  },
                  {"Authentication request from 127.0.0.1:", "Authentication by token failed"}},
        EventCase{"LoginsOfRandomNames",
                  [](ClientRecordsTest& test, int i) {
                      EXPECT_NE(test.login(basic("name" + std::to_string(i) + ":secret")), 200) << i;
                  },
                  {"Authentication request from 127.0.0.1:", "by password failed"}},
        EventCase{"PushClientsComingAndGoing",
                  [](ClientRecordsTest& test, int i) {
                      rawhttp::RawClient client(test.push->port());
                      ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                              "Sec-WebSocket-Version: 13\r\n\r\n"));
                      const auto answer = client.answer(10s);
                      ASSERT_TRUE(answer);
                      EXPECT_EQ(answer->status, 101);
                      client.close();
                      ASSERT_TRUE(testsupport::waitUntil([&] { return test.pushGone.load() == i + 1; }));
                  },
                  {"Websocket client connected from: 127.0.0.1:", "Websocket client disconnected: 127.0.0.1:"}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// Requests refused with the value each sent, all different: the quota counts them under one key of their
// status, kind and address, so it neither keeps their texts nor writes each.
TEST_F(ClientRecordsTest, RefusalsOfDifferentValuesShareOneKey)
{
    const std::size_t keysBefore = appkit::logger::refusalQuota(server->port()).keys();
    for (int i = 0; i < 200; ++i)
    {
        const std::string value = std::to_string(i) + std::string(16 * 1024, 'v');
        const auto answer = client->Post("/api/v1/refuse", "{\"min_timestamp\": \"" + value + "\"}", "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 400);
    }
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: POST /api/v1/refuse 400 Invalid min_timestamp '"), 5)
        << log.dump().substr(0, 4096);
    EXPECT_LE(appkit::logger::refusalQuota(server->port()).keys(), keysBefore + 1);
}

// Every kind of refusal from a crowd of addresses at once, each address within its own quota: the records of
// them all stay under the server's ceiling, while the records of events that are not a client's doing (the
// service's own failure, a user's wrong password from an address the user got in from) are written all the same.
TEST_F(ClientRecordsTest, ACrowdOfAddressesStaysUnderTheCeiling)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string refusals[] = {
        "POST /api/v1/refuse HTTP/1.1\r\n" + host
            + "Content-Type: application/json\r\nContent-Length: 23\r\n\r\n{\"min_timestamp\": \"xx\"}",
        "GET /api/v1/none HTTP/1.1\r\n" + host + "\r\n",
        "POST /api/v1/login HTTP/1.1\r\n" + host + "Authorization: Bearer " + std::string(40, 'f')
            + "\r\nContent-Length: 0\r\n\r\n",
    };
    constexpr int addresses = 200;
    constexpr int perKind = 6;
    ASSERT_EQ(login(basic("admin:admin-pass")), 200);
    const int before = writtenRecords(log);
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < addresses; ++i)
    {
        const std::string from = "127.0.3." + std::to_string(i + 1);
        rawhttp::RawClient raw(server->port(), from.c_str());
        std::string pipelined;
        for (int k = 0; k < perKind; ++k)
        {
            for (const std::string& refusal : refusals)
            {
                pipelined += refusal;
            }
        }
        ASSERT_TRUE(raw.send(pipelined)) << from;
        for (int k = 0; k < perKind * 3; ++k)
        {
            const auto answer = raw.answer(10s);
            ASSERT_TRUE(answer) << from << " " << k;
            EXPECT_GE(answer->status, 400);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const int written = writtenRecords(log) - before;
    // Each address alone would write 5 of each of its kinds: 4 in all, as the login writes two.
    EXPECT_LE(written, static_cast<double>(appkit::logger::serverRecordsAtOnce)
                           + appkit::logger::serverRecordsPerSecond * seconds + 1)
        << written << " records in " << seconds << " s";
    EXPECT_GT(written, 0);

    // The ceiling taken for the next ten seconds, whatever the crowd left of it: a client's refusal now is held.
    appkit::logger::RecordQuota& quota = appkit::logger::refusalQuota(server->port());
    for (std::size_t i = 0; i < appkit::logger::serverRecordsAtOnce * 2; ++i)
    {
        quota.check("taken " + std::to_string(i), {SeverityLevel::INFO, "taken", "10.0.0.1"},
                    appkit::logger::RecordQuota::Origin::Event);
    }
    const int notFoundBefore = log.count(SeverityLevel::WARNING, "Request refused: GET /api/v1/none 404");
    rawhttp::RawClient late(server->port(), "127.0.4.1");
    ASSERT_TRUE(late.send("GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto refused = late.answer(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: GET /api/v1/none 404"), notFoundBefore);
    const auto failed = client->Get("/api/v1/fail");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Request failed: GET /api/v1/fail 500 The database is away"), 1);
    // From the address a user has logged in from before.
    EXPECT_EQ(login(basic("admin:wrong-pass")), 406);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Authentication as admin by password failed"), 1);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: POST /api/v1/login 406 Authentication failed"), 1);
}

// One kind of refusal of what a client sent, as raw bytes on a connection of its own.
struct RefusalCase
{
    const char* name;
    std::string request;
    int status;
    std::string record;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.name;
}

class ClientRefusals : public ClientRecordsTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Whatever its status, a refusal of what a crowd of addresses sent is a WARNING of the client's doing: no ERROR,
// and the records of the crowd stay under the server's ceiling.
TEST_P(ClientRefusals, AreWarningsUnderTheCeiling)
{
    const RefusalCase& c = GetParam();
    constexpr int addresses = 60;
    constexpr int perAddress = 6;
    const int before = writtenRecords(log);
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < addresses; ++i)
    {
        const std::string from = "127.0.6." + std::to_string(i + 1);
        for (int k = 0; k < perAddress; ++k)
        {
            rawhttp::RawClient raw(server->port(), from.c_str());
            ASSERT_TRUE(raw.send(c.request)) << from;
            const auto answer = raw.answer(10s);
            ASSERT_TRUE(answer) << from << " " << k;
            ASSERT_EQ(answer->status, c.status) << answer->body;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const int written = writtenRecords(log) - before;
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump().substr(0, 4096);
    EXPECT_GE(log.count(SeverityLevel::WARNING, c.record), 1) << log.dump().substr(0, 4096);
    EXPECT_LE(written, static_cast<double>(appkit::logger::serverRecordsAtOnce)
                           + appkit::logger::serverRecordsPerSecond * seconds + 1)
        << written << " records in " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClientRefusals,
    ::testing::Values(
        RefusalCase{"GzipBody",
                    "POST /api/v1/refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: gzip\r\n\r\n",
                    501, "Request refused: POST /api/v1/refuse 501 Transfer encoding not supported"},
        RefusalCase{"GzipChunkedGet",
                    "GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                    501, "Request refused: GET /api/v1/none 501 Transfer encoding not supported"},
        RefusalCase{"IdentityTwice",
                    "PUT /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n",
                    501, "Request refused: PUT /api/v1/none 501 Transfer encoding not supported"},
        RefusalCase{"RequestLineTooLong",
                    "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414,
                    "414 Request line too long"},
        RefusalCase{"HeaderLineTooLong",
                    "GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(9000, 'h')
                        + "\r\n\r\n",
                    431, "431 Header line too long"},
        RefusalCase{"UnknownVersion", "GET /api/v1/none HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400,
                    "400 Malformed request line"},
        RefusalCase{"BodyTooLarge",
                    "POST /api/v1/refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: 999999999\r\n\r\n",
                    413, "413 Request body too large"},
        RefusalCase{"NothingThere", "GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404,
                    "Request refused: GET /api/v1/none 404"},
        RefusalCase{"RefusedByItsHandler",
                    "POST /api/v1/refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: 2\r\n\r\n{}",
                    400, "Request refused: POST /api/v1/refuse 400 Invalid min_timestamp"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A quota whose table is full of a crowd's keys still writes the events: the service's own failure and a user's
// slip are each their own record, and the slip's names the address it came from.
TEST_F(ClientRecordsTest, AFullQuotaStillWritesEvents)
{
    ASSERT_EQ(login(basic("admin:admin-pass")), 200);
    appkit::logger::RecordQuota& quota = appkit::logger::refusalQuota(server->port());
    for (std::size_t i = 0; quota.keys() < appkit::logger::RecordQuota::defaultMaxKeys; ++i)
    {
        ASSERT_LT(i, 2 * appkit::logger::RecordQuota::defaultMaxKeys);
        quota.check("Request refused: 404 Not found 127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                    {SeverityLevel::WARNING, "Request refused: 404 Not found", "127.0.7.1"});
    }
    // The ceiling's room is the crowd's now too.
    for (std::size_t i = 0; i < appkit::logger::serverRecordsAtOnce * 2; ++i)
    {
        quota.check("taken " + std::to_string(i), {SeverityLevel::WARNING, "taken", "127.0.7.2"},
                    appkit::logger::RecordQuota::Origin::Event);
    }
    const auto failed = client->Get("/api/v1/fail");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Request failed: GET /api/v1/fail 500 The database is away"), 1)
        << log.dump();
    EXPECT_EQ(login(basic("admin:wrong-pass")), 406);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Authentication as admin by password failed from 127.0.0.1"), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: POST /api/v1/login 406 Authentication failed"), 1)
        << log.dump();
    EXPECT_EQ(quota.keys(), appkit::logger::RecordQuota::defaultMaxKeys);
}

// The count of a handler's refusals held back names their reason, as their own records do.
TEST_F(ClientRecordsTest, TheCountOfAHandlersFailuresNamesTheirReason)
{
    for (int i = 0; i < 12; ++i)
    {
        const auto answer = client->Get("/api/v1/unavailable");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 503);
    }
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Request failed: GET /api/v1/unavailable 503 Database unavailable"), 5)
        << log.dump();
    appkit::logger::refusalQuota(server->port()).flush();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Request failed: 503 Database unavailable (7 more from 127.0.0.1 not logged)"),
              1)
        << log.dump();
}

// Guessers locked while the ceiling holds their records: the brake's sum names the addresses it locked, the first
// 20 with their counts, then how many more.
TEST_F(ClientRecordsTest, TheBrakesSumNamesTheAddressesItLocked)
{
    constexpr int guessers = 25;
    appkit::logger::RecordQuota& quota = appkit::logger::refusalQuota(server->port());
    for (std::size_t i = 0; i < appkit::logger::serverRecordsAtOnce * 4; ++i)
    {
        quota.check("taken " + std::to_string(i), {SeverityLevel::WARNING, "taken", "127.0.7.2"},
                    appkit::logger::RecordQuota::Origin::Event);
    }
    const std::string guess = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                              + basic("admin:guess") + "\r\nContent-Length: 0\r\n\r\n";
    for (int i = 0; i < guessers; ++i)
    {
        const std::string from = "127.0.8." + std::to_string(i + 1);
        rawhttp::RawClient raw(server->port(), from.c_str());
        std::string pipelined;
        for (int k = 0; k < http::LoginBrake::maxFailures + 1; ++k)
        {
            pipelined += guess;
        }
        ASSERT_TRUE(raw.send(pipelined));
        for (int k = 0; k < http::LoginBrake::maxFailures + 1; ++k)
        {
            const auto answer = raw.answer(10s);
            ASSERT_TRUE(answer) << from;
            EXPECT_EQ(answer->status, k < http::LoginBrake::maxFailures ? 406 : 429) << from << " " << k;
        }
    }
    quota.flush();
    std::string named;
    for (int i = 0; i < 20; ++i)
    {
        named += (i == 0 ? "" : ", ") + std::string("127.0.8.") + std::to_string(i + 1) + " (1)";
    }
    const std::vector<std::string> warnings = log.messages(SeverityLevel::WARNING);
    const auto sum = std::find_if(warnings.begin(), warnings.end(), [](const std::string& text) {
        return text.rfind("LoginBrake: logins from an address refused (", 0) == 0;
    });
    ASSERT_NE(sum, warnings.end()) << log.dump();
    EXPECT_EQ(*sum, "LoginBrake: logins from an address refused (25 more not logged, above "
                        + std::to_string(appkit::logger::serverRecordsPerSecond) + " records a second) from " + named
                        + " and 5 more addresses");
}

} // namespace clientrecordstest
