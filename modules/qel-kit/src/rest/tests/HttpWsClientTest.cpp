/*
 * Checks that HttpWsClient passes requests and feed subscriptions through an HttpWsConnection, and
 * that the connection reports the outcome of a request as a signal with path and result. The
 * fixture runs a fake device service; a test sets the answers, calls connect, and then waits on
 * the event loop for signals or messages. Callbacks come before the report, so waiting for the
 * report is enough to know that the callback has run. The refusal test leaves the connection
 * unstarted instead.
 */
#include "FakeDeviceService.h"

#include "rest/HttpWsClient.h"
#include "rest/HttpWsConnection.h"

#include "qttypes/Exceptions.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace http_ws_client_test {

using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using zef::rest::ConnectionState;
using zef::rest::HttpWsClient;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;

constexpr int waitMs = 5000;

// Text that is not a JSON object gives an empty object, with no failure, so a typo in an expected
// value would compare as {}.
QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// What the caller's callbacks saw, and the reports of the connection at the moment each callback ran.
struct Seen
{
    std::optional<QJsonObject> json;
    std::optional<std::string> text;
    std::optional<int> error;
    int calls = 0;
};

// Signal arguments in order of emission: the path first, then the result, kept as an int so that
// pairs compare and print simply.
std::vector<std::pair<QString, int>> reports(const QSignalSpy& spy)
{
    std::vector<std::pair<QString, int>> values;
    for (const auto& arguments : spy) {
        values.emplace_back(arguments.at(0).toString(), arguments.at(1).value<OperationResult::Value>());
    }
    return values;
}

// Members are destroyed in reverse order: the client goes before the connection it points to, and
// the connection before the fake it talks to. Keep the declarations in this order.
class HttpWsClientTest : public ::testing::Test
{
protected:
    // Not part of SetUp, so that a test can prepare answers first or stay disconnected.
    void connect()
    {
        connection = std::make_unique<HttpWsConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("action"), nullptr);
        client = std::make_unique<HttpWsClient>(connection.get());
        connection->start();
        ASSERT_TRUE(waitUntil([this]() { return client->isConnected(); }, waitMs));
        // The client may see the connection up before the fake has registered its end; without
        // this wait a message sent from the fake could find no receiver.
        ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    }

    FakeDeviceService fake;
    std::unique_ptr<HttpWsConnection> connection;
    std::unique_ptr<HttpWsClient> client;
};

TEST_F(HttpWsClientTest, DownConnectionRefusesEveryRequestWithoutARequest)
{
    // Never started, so it is down for the whole test.
    connection = std::make_unique<HttpWsConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                    QStringLiteral("action"), nullptr);
    HttpWsClient down(connection.get());
    EXPECT_FALSE(down.isConnected());
    EXPECT_EQ(down.httpClient(), connection->httpClient());
    EXPECT_EQ(down.webSocketClient(), connection->webSocketClient());
    QSignalSpy results(connection.get(), &HttpWsConnection::operationResultReceived);
    auto seen = std::make_shared<Seen>();
    std::vector<std::size_t> reportsAtCallback;
    down.post(
        "rule/add", {}, [seen](const QJsonObject&) { ++seen->calls; },
        [&](int code) {
            seen->error = code;
            reportsAtCallback.push_back(static_cast<std::size_t>(results.count()));
        });
    // No event loop has run since the post, so the error callback must have been called from
    // within post itself.
    EXPECT_EQ(seen->error, 2);
    EXPECT_EQ(seen->calls, 0);
    // One entry of 0: the callback ran once, before the report was emitted.
    EXPECT_EQ(reportsAtCallback, std::vector<std::size_t>{0});
    // The forms without an error callback must be reported as well; otherwise the refusal would go
    // unnoticed.
    down.get("rule/find_all", {}, [seen](const QJsonObject&) { ++seen->calls; });
    down.post("rule/remove", {});
    down.del("rule/x", {}, [seen](int code) { seen->error = code; });
    EXPECT_EQ(seen->calls, 0);
    const std::vector<std::pair<QString, int>> expected{{"rule/add", OperationResult::UNAUTHORIZED},
                                                         {"rule/find_all", OperationResult::UNAUTHORIZED},
                                                         {"rule/remove", OperationResult::UNAUTHORIZED},
                                                         {"rule/x", OperationResult::UNAUTHORIZED}};
    EXPECT_EQ(reports(results), expected);
    EXPECT_TRUE(fake.requests().empty());
}

struct ResultCase
{
    const char* name;
    Answer answer;
    // Empty when the JSON callback is expected instead of the error callback.
    std::optional<int> error;
    OperationResult::Value result;
};

// Lets GoogleTest print the case's name in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ResultCase& c)
{
    return os << c.name;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class HttpWsClientResult : public HttpWsClientTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P(HttpWsClientResult, CallbackThenReportOfTheStatus)
{
    const auto& c = GetParam();
    fake.setAnswer("rule/add", c.answer);
    connect();
    QSignalSpy results(connection.get(), &HttpWsConnection::operationResultReceived);
    auto seen = std::make_shared<Seen>();
    std::vector<int> reportsAtCallback;
    client->post(
        "rule/add", jsonOf(R"({"name": "r"})"),
        [&, seen](const QJsonObject& answer) {
            seen->json = answer;
            reportsAtCallback.push_back(results.count());
        },
        [&, seen](int code) {
            seen->error = code;
            reportsAtCallback.push_back(results.count());
        });
    // Waits for the report, not the callback, because the report comes last.
    ASSERT_TRUE(waitUntil([&results]() { return results.count() > 0; }, waitMs));
    // Both callbacks append here, so a single 0 proves that exactly one of them ran, and before
    // the report.
    EXPECT_EQ(reportsAtCallback, std::vector<int>{0});
    EXPECT_EQ(seen->error, c.error);
    EXPECT_EQ(seen->json.has_value(), !c.error.has_value());
    EXPECT_EQ(reports(results), (std::vector<std::pair<QString, int>>{{"rule/add", c.result}}));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The request goes out under /api/v1/, while the report carries the path as the caller gave
    // it.
    EXPECT_EQ(requests[0].path, "/api/v1/rule/add");
}

// The last case is a 200 whose text body cannot serve a JSON caller: the caller gets 415, and the
// report is UNKNOWN, not SUCCESS. The names become part of the test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpWsClientResult,
    ::testing::Values(
        ResultCase { "Ok", { 200, R"({"id": 1})", "application/json" }, std::nullopt, OperationResult::SUCCESS },
        ResultCase { "Unauthorized", { 401, "who", "text/plain" }, 401, OperationResult::UNAUTHORIZED },
        ResultCase { "Forbidden", { 403, "no", "text/plain" }, 403, OperationResult::NOT_PERMITTED },
        ResultCase { "ServerError", { 500, "oops", "text/plain" }, 500, OperationResult::UNKNOWN },
        ResultCase { "TextToAJsonCaller", { 200, "words", "text/plain" }, 415, OperationResult::UNKNOWN }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpWsClientTest, EveryFormSendsItsMethodAndReports)
{
    fake.setAnswer("a", {200, R"({"v": 1})", "application/json"});
    fake.setAnswer("t", {200, "plain", "text/plain"});
    fake.setAnswer("d", {200, "", "text/plain"});
    connect();
    QSignalSpy results(connection.get(), &HttpWsConnection::operationResultReceived);
    std::vector<std::string> seen;
    const auto json = [&seen](const char* name) {
        return [&seen, name](const QJsonObject& answer) {
            seen.push_back(
                std::string(name) + " " + QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
        };
    };
    const auto error = [&seen](int code) { seen.push_back("error " + std::to_string(code)); };
    client->get("a", json("get"));
    client->get("a", jsonOf(R"({"n": 2})"), json("get-params"));
    // The callback's std::string parameter selects the text form, which accepts the text/plain
    // body that a JSON caller would be refused.
    client->get("t", {}, [&seen](const std::string& text) { seen.push_back("text " + text); }, error);
    client->post("a", jsonOf(R"({"p": 1})"));
    client->post("a", {}, error);
    client->put("a", jsonOf(R"({"u": 1})"), json("put"));
    client->put("a", {}, json("put-error"), error);
    client->del("d", jsonOf(R"({"id": 3})"), error);
    // Eight calls, one report for each, including the post that has no callback at all.
    ASSERT_TRUE(waitUntil([&results]() { return results.count() == 8; }, waitMs));
    // Answers may arrive in any order, so they are sorted before comparison.
    std::sort(seen.begin(), seen.end());
    // Five entries for eight calls: the two posts and the del have no success callback. An error
    // callback would add an "error" entry and fail the comparison.
    EXPECT_EQ(seen, (std::vector<std::string>{R"(get {"v":1})", R"(get-params {"v":1})", R"(put {"v":1})",
                                              R"(put-error {"v":1})", "text plain"}));
    for (const auto& [path, result] : reports(results)) {
        EXPECT_EQ(result, OperationResult::SUCCESS) << path.toStdString();
    }
    // A multiset, because the same method and path occur more than once and their number matters.
    std::multiset<std::string> methods;
    for (const auto& request : fake.requests()) {
        methods.insert(request.method + " " + request.path);
        if (request.method == "GET" && request.path == "/api/v1/a" && !request.params.empty()) {
            EXPECT_EQ(request.params.find("n")->second, "2");
        }
        if (request.method == "DELETE") {
            // The parameters of a DELETE travel as a JSON body, unlike those of a GET, which are
            // in the query.
            EXPECT_EQ(jsonOf(request.body), jsonOf(R"({"id": 3})"));
        }
    }
    EXPECT_EQ(methods, (std::multiset<std::string>{"GET /api/v1/a", "GET /api/v1/a", "GET /api/v1/t", "POST /api/v1/a",
                                                   "POST /api/v1/a", "PUT /api/v1/a", "PUT /api/v1/a",
                                                   "DELETE /api/v1/d"}));
}

TEST_F(HttpWsClientTest, SubscriptionsAreDispatchedByType)
{
    connect();
    std::vector<QJsonObject> tracks;
    std::vector<QJsonObject> telemetry;
    client->subscribe("tracks", [&tracks](const QJsonObject& message) { tracks.push_back(message); });
    client->subscribe("radar/telemetry_parameter_data",
                      [&telemetry](const QJsonObject& message) { telemetry.push_back(message); });
    // A type takes one handler at a time. The refused second handler must not displace the first,
    // which goes on to receive both messages below.
    EXPECT_THROW(client->subscribe("tracks", [](const QJsonObject&) {}), exception::DuplicateEntity);
    fake.sendText(R"({"type": "tracks", "data": [1]})");
    // Sent as a binary frame: it must be dispatched by its type just like a text frame.
    fake.sendBinary(R"({"type": "radar/telemetry_parameter_data", "data": {}})");
    fake.sendText(R"({"type": "other"})");
    // Closes the sequence: messages on one socket arrive in order, so once this one is in, the
    // telemetry message and the one nobody subscribed to have been handled too.
    fake.sendText(R"({"type": "tracks", "data": [2]})");
    ASSERT_TRUE(waitUntil([&tracks]() { return tracks.size() == 2; }, waitMs));
    ASSERT_EQ(telemetry.size(), 1U);
    EXPECT_EQ(tracks[1], jsonOf(R"({"type": "tracks", "data": [2]})"));

    client->unsubscribe("tracks");
    // Removing a type that was not subscribed must be harmless.
    client->unsubscribe("never");
    std::vector<QJsonObject> again;
    // Subscribing again would throw DuplicateEntity if unsubscribe had left the old handler in
    // place.
    client->subscribe("tracks", [&again](const QJsonObject& message) { again.push_back(message); });
    fake.sendText(R"({"type": "tracks", "data": [3]})");
    ASSERT_TRUE(waitUntil([&again]() { return again.size() == 1; }, waitMs));
    // Still the two earlier messages: the third went to the new handler alone.
    EXPECT_EQ(tracks.size(), 2U);
}

} // namespace http_ws_client_test
