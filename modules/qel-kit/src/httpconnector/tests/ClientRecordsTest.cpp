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

} // namespace clientrecordstest
