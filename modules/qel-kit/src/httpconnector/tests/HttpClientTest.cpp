/*
 * Drives http::HttpClient against a FakeDeviceService on loopback and checks what each call
 * reports, what reaches the device and what is logged. Most tests program an answer, start a call
 * through runRecorded, turn the event loop in waitForCompletion and then read the shared Outcome
 * the callbacks filled. Recorders must be attached before the call runs, and callbacks arrive on
 * the test's own thread, through its event loop or the client's destruction. Held answers keep
 * calls running, so that queueing, replacement, cancellation and shutdown can be observed at a
 * known moment.
 */
#include "FakeDeviceService.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"

#include "qttypes/Strings.h"
#include "testsupport/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace http_client_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// Upper limit of one wait in milliseconds; waitUntil returns as soon as its condition holds, so a
// passing test does not spend it. It equals the client's default read time-out, so tests that keep
// answers held while they wait for something else raise that time-out to 60 s.
constexpr int waitMs = 5000;

// Everything one call reported, in order.
struct Outcome
{
    // Empty means the callback did not run. That differs from a delivered empty object, which is
    // what the EmptyJson case expects.
    std::optional<QJsonObject> json;
    // Optional for the same reason: the NoType case expects a delivered text that is empty.
    std::optional<std::string> text;
    std::optional<int> errorCode;
    QString errorText;
    // Counts JSON, text and error reports together, so a value of 1 shows that exactly one of the
    // three callbacks ran and ran once.
    int reports = 0;
    int completes = 0;
};

// Attaches recorders for the chosen kinds of success callback, and always the error and completion ones.
void record(http::Call* call, const std::shared_ptr<Outcome>& outcome, bool json = true, bool text = true)
{
    // The explicit std::function type states which form of onSuccess is attached. The lambda holds
    // the shared pointer by value, so the Outcome stays alive for as long as the call keeps its
    // callbacks, even after the test has let go of it.
    if (json) {
        call->onSuccess(std::function<void(const QJsonObject&)>([outcome](const QJsonObject& answer) {
            outcome->json = answer;
            ++outcome->reports;
        }));
    }
    if (text) {
        call->onSuccess(std::function<void(const std::string&)>([outcome](const std::string& answer) {
            outcome->text = answer;
            ++outcome->reports;
        }));
    }
    // Attached whatever the flags say: a caller that lacks the callback for the answer's kind is
    // told through the error callback, as the 415 test below relies on.
    call->onError([outcome](int code, const QString& message) {
        outcome->errorCode = code;
        outcome->errorText = message;
        ++outcome->reports;
    });
    call->onComplete([outcome]() { ++outcome->completes; });
}

// Records every report of the call (see record) and runs it.
std::shared_ptr<Outcome> runRecorded(http::Call* call, bool json = true, bool text = true)
{
    // The recorders go on before run(), so no report can come too early to be seen. The call is
    // not deleted here or in the tests; they use the raw pointer only to set the call up and start
    // it.
    auto outcome = std::make_shared<Outcome>();
    record(call, outcome, json, text);
    call->run();
    return outcome;
}

// Waits for the completion callback rather than for a report, because the tests check the reports
// right afterwards and so rely on completion coming last. Waiting also runs the event loop,
// without which callbacks of a living client would not arrive.
bool waitForCompletion(const Outcome& outcome)
{
    return waitUntil([&outcome]() { return outcome.completes > 0; }, waitMs);
}

// Gives an empty object when the text does not parse or holds an array, since
// QJsonDocument::object() does so. A mistyped literal therefore compares like "{}" instead of
// failing by itself.
QJsonObject jsonOf(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Listening on port 0 lets the system pick a free port. The number is read before close(), because
// a server that no longer listens reports port 0. With the listener gone, a connection to that
// port is refused.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

// One answer of the device and what the client must make of it. A null json or text means that
// callback must not run, a null errorText leaves the error's text unchecked, and a null warning
// demands that no warning is logged at all.
struct AnswerCase
{
    const char* name;
    Answer answer;
    // The expected report: a JSON object, a text, or an error code (with its text when given).
    const char* json;
    const char* text;
    // Compared in each case, so an empty value asserts that no error was reported.
    std::optional<int> errorCode;
    const char* errorText;
    // A WARNING the client logs, when any.
    const char* warning;
};

// GoogleTest prints a failing parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const AnswerCase& c)
{
    return os << c.name;
}

class HttpClientAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

// The log capture is built before the client, so it also sees what the client logs while being
// built, and the client is destroyed before the log and the fake it uses. No callback may be
// skipped silently: the kinds a case does not expect are checked to be absent.
TEST_P(HttpClientAnswer, ReachesTheCallbackOfItsKindThenComplete)
{
    const auto& c = GetParam();
    FakeDeviceService fake;
    fake.setAnswer("device/answer", c.answer);
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto outcome = runRecorded(client.httpGet(QStringLiteral("device/answer"), {}));
    ASSERT_TRUE(waitForCompletion(*outcome)) << log.dump();

    EXPECT_EQ(outcome->reports, 1);
    EXPECT_EQ(outcome->completes, 1);
    if (c.json) {
        ASSERT_TRUE(outcome->json) << log.dump();
        EXPECT_EQ(*outcome->json, jsonOf(c.json));
    } else {
        EXPECT_FALSE(outcome->json);
    }
    if (c.text) {
        ASSERT_TRUE(outcome->text) << log.dump();
        EXPECT_EQ(*outcome->text, c.text);
    } else {
        EXPECT_FALSE(outcome->text);
    }
    EXPECT_EQ(outcome->errorCode, c.errorCode);
    if (c.errorText) {
        EXPECT_EQ(outcome->errorText.toStdString(), c.errorText);
    }
    if (c.warning) {
        // Matches part of a message, so the table may give just the stable beginning of a warning,
        // as the BrokenJson case does by leaving out the parser's text.
        EXPECT_EQ(log.count(SeverityLevel::WARNING, c.warning), 1) << log.dump();
    } else {
        EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    }
}

// The inner braces fill status, body and contentType of Answer and leave the rest at their
// defaults. An array or an empty body sent as JSON arrives as an empty object, while a body that
// does not parse turns status 200 into error 500. Two wordings tell failures apart: "failed with"
// for one inside the client, "is failed with" for one the device or the transport reported. Status
// 204 counts as an error too, although HTTP lists it among the successes.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientAnswer,
    ::testing::Values(
        AnswerCase{"Json", {200, R"({"a": 1})", "application/json"}, R"({"a":1})", nullptr, {}, nullptr, nullptr},
        AnswerCase{"EmptyJson", {200, "", "application/json"}, "{}", nullptr, {}, nullptr, nullptr},
        AnswerCase{"JsonArray", {200, "[1, 2]", "application/json"}, "{}", nullptr, {}, nullptr, nullptr},
        AnswerCase{"JsonWithCharset", {200, R"({"b": "c"})", "application/json; charset=utf-8"}, R"({"b":"c"})",
                   nullptr, {}, nullptr, nullptr},
        AnswerCase{"BrokenJson", {200, "{not json", "application/json"}, nullptr, nullptr, 500, nullptr,
                   "Request /api/v1/device/answer failed with a code = 500 "},
        AnswerCase{"Text", {200, "gr\xc3\xbc\xc3\x9f", "text/plain"}, nullptr, "gr\xc3\xbc\xc3\x9f", {}, nullptr,
                   nullptr},
        AnswerCase{"TextWithCharset", {200, "t", "text/plain; charset=utf-8"}, nullptr, "t", {}, nullptr, nullptr},
        AnswerCase{"UnknownType", {200, "<p/>", "text/html"}, nullptr, "<p/>", {}, nullptr,
                   "Unknow Content-Type value:text/html"},
        AnswerCase{"NoType", {200, "", ""}, nullptr, "", {}, nullptr,
                   "Result from /api/v1/device/answer doesn't has header with 'Content-Type' "},
        AnswerCase{"NotFound", {404, "no such thing", "text/plain"}, nullptr, nullptr, 404, "no such thing",
                   "Request /api/v1/device/answer is failed with a code = 404 no such thing"},
        AnswerCase{"NoContentIsAnError", {204, "", ""}, nullptr, nullptr, 204, "",
                   "Request /api/v1/device/answer is failed with a code = 204 "},
        AnswerCase{"Forbidden", {403, "denied", "text/plain"}, nullptr, nullptr, 403, "denied",
                   "Request /api/v1/device/answer is failed with a code = 403 denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device's error text of many lines and megabytes: the log and the caller get its first 1 KiB, escaped on one
// line, so that the device can neither flood the log nor write lines of its own into it.
TEST(HttpClient, ALargeErrorAnswerReachesTheLogAndTheCallerCutOnOneLine)
{
    // Grows line by line until it reaches 3 MiB. Both LF and CRLF endings occur, so either would
    // split the log record if it were passed on unescaped.
    std::string body;
    for (int line = 0; body.size() < 3 * 1024 * 1024; ++line) {
        body += "line " + std::to_string(line) + "\n[FATAL] forged record\r\n";
    }
    FakeDeviceService fake;
    fake.setAnswer("device/answer", {500, body, "text/plain"});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto outcome = runRecorded(client.httpGet(QStringLiteral("device/answer"), {}));
    // The dump is cut because a failure here could mean that the log holds megabytes.
    ASSERT_TRUE(waitForCompletion(*outcome)) << log.dump().substr(0, 4096);

    // Caller and log must both get exactly this text, so the same helper with the same limit of
    // 1024 builds the expectation.
    const std::string expected = strings::escapedForLog(body, 1024);
    EXPECT_EQ(outcome->errorCode, 500);
    EXPECT_EQ(outcome->errorText.toStdString(), expected);
    EXPECT_EQ(expected.find('\n'), std::string::npos);
    // Adds up the messages of all severities, so a copy of the 3 MiB body in a debug record would
    // be caught as well. The limit of 8 KiB leaves room for the cut text and the ordinary request
    // records.
    std::size_t logged = 0;
    for (const auto& entry : log.records()) {
        logged += entry.message.size();
    }
    EXPECT_LT(logged, 8u * 1024u);
    // The count is of records, not of occurrences: a pair of lines in the body takes about 30
    // bytes, so the first 1 KiB holds the marker some thirty times, yet one record is expected.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "[FATAL]"), 1) << "once, inside the escaped line";
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request /api/v1/device/answer is failed with a code = 500 " + expected));
}

// A failure inside the client reaches the caller and the log as one line, without the throw location's source path.
TEST(HttpClient, AnUnreadableAnswerIsReportedOnOneLineWithoutSourcePaths)
{
    FakeDeviceService fake;
    // The status is 200 and the type is JSON, so the failure arises while the client parses the
    // body. The line break in the broken text would show up in the message if the parser's error
    // were passed on as it is.
    fake.setAnswer("device/answer", {200, "{\"a\": \n[FATAL] forged", "application/json"});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto outcome = runRecorded(client.httpGet(QStringLiteral("device/answer"), {}));
    ASSERT_TRUE(waitForCompletion(*outcome)) << log.dump();

    EXPECT_EQ(outcome->errorCode, 500);
    const std::string text = outcome->errorText.toStdString();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find(".cpp"), std::string::npos) << text;
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    // Built from the text the caller received, which proves that log and caller were given the
    // same message.
    EXPECT_EQ(warnings[0], "Request /api/v1/device/answer failed with a code = 500 " + text);
}

// The text is both the method name the fake should receive and what a failure prints. The suite
// has no name generator, so GoogleTest numbers its cases from 0.
struct MethodCase
{
    http::HttpMethod::Value method;
    const char* methodText;
};

std::ostream& operator<<(std::ostream& os, const MethodCase& c)
{
    return os << c.methodText;
}

class HttpClientMethod : public ::testing::TestWithParam<MethodCase>
{
};

// The same object travels in two ways: a GET puts it in the query and leaves the body empty, while
// the other methods put it in the body and leave the query empty.
TEST_P(HttpClientMethod, SendsTheBodyAsJsonOrTheObjectAsQueryParameters)
{
    const auto& c = GetParam();
    FakeDeviceService fake;
    fake.setAnswer("rule/change", {200, "{}", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const QJsonObject object = jsonOf(R"({"limit": 5, "full": true, "name": "x"})");
    auto outcome = std::make_shared<Outcome>();
    http::Call* call = client.create(c.method, QStringLiteral("rule/change"), object);
    EXPECT_EQ(call->path(1), QStringLiteral("/api/v1/rule/change"));
    record(call, outcome);
    call->run();
    ASSERT_TRUE(waitForCompletion(*outcome));
    ASSERT_TRUE(outcome->json);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, c.methodText);
    EXPECT_EQ(request.path, "/api/v1/rule/change");
    if (c.method == http::HttpMethod::GET) {
        // Values arrive as plain text: the number 5 as "5" and the boolean as "true". The multimap
        // sorts by key, so the order of parameters in the query does not matter.
        const std::multimap<std::string, std::string> expected{{"full", "true"}, {"limit", "5"}, {"name", "x"}};
        EXPECT_EQ(request.params, expected);
        EXPECT_TRUE(request.body.empty());
    } else {
        EXPECT_TRUE(request.params.empty());
        EXPECT_EQ(request.contentType, "application/json");
        // Parsed before comparing, so spacing and member order of the sent JSON are free to
        // change.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object(), object);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpClientMethod,
                         ::testing::Values(MethodCase{http::HttpMethod::GET, "GET"},
                                           MethodCase{http::HttpMethod::POST, "POST"},
                                           MethodCase{http::HttpMethod::PUT, "PUT"},
                                           MethodCase{http::HttpMethod::DELETE, "DELETE"}));

// None of these calls is run, so the checks read what each form stored in its call and nothing is
// sent to the fake.
TEST(HttpClient, ConvenienceFormsUseTheirMethods)
{
    FakeDeviceService fake;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    EXPECT_EQ(client.httpGet("a", {})->method(), http::HttpMethod::GET);
    EXPECT_EQ(client.httpPost("a", {})->method(), http::HttpMethod::POST);
    EXPECT_EQ(client.httpPut("a", {})->method(), http::HttpMethod::PUT);
    EXPECT_EQ(client.httpDelete("a", jsonOf(R"({"id": 3})"))->body(), jsonOf(R"({"id": 3})"));
}

// A read without parameters is sent without a query: a device that matches targets exactly answers it.
TEST(HttpClient, AReadSendsAQueryOnlyWithParameters)
{
    FakeDeviceService fake;
    // From here the query is part of the key an answer is found by. A stray "?" after
    // device/get_device_id would get 404, and the second answer must be registered together with
    // its "?kind=full".
    fake.matchTargetsExactly();
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json"});
    fake.setAnswer("cameras/find_all?kind=full", {200, R"({"cameras": []})", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto plain = runRecorded(client.httpGet(QStringLiteral("device/get_device_id"), {}));
    const auto asked = runRecorded(client.httpGet(QStringLiteral("cameras/find_all"), jsonOf(R"({"kind": "full"})")));
    ASSERT_TRUE(waitForCompletion(*plain));
    ASSERT_TRUE(waitForCompletion(*asked));
    EXPECT_EQ(plain->json, jsonOf(R"({"id": "radar-1"})")) << plain->errorText.toStdString();
    EXPECT_EQ(asked->json, jsonOf(R"({"cameras": []})")) << asked->errorText.toStdString();
    std::vector<std::string> targets;
    for (const auto& request : fake.requests()) {
        targets.push_back(request.target);
    }
    // The client may run both reads at the same time, so their order of arrival is not fixed.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/cameras/find_all?kind=full", "/api/v1/device/get_device_id"}));
}

// Both calls fail before anything is sent, which the empty request list proves, and still report
// through the normal error and completion callbacks. An array has no form as a query parameter
// here, and the error names the offending member, "ids".
TEST(HttpClient, UndefinedMethodAndArrayParameterFailWith500)
{
    FakeDeviceService fake;
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto undefined = runRecorded(client.create(http::HttpMethod::UNDEFINED, "x", {}));
    const auto array = runRecorded(client.httpGet("x", jsonOf(R"({"ids": [1, 2]})")));
    ASSERT_TRUE(waitForCompletion(*undefined));
    ASSERT_TRUE(waitForCompletion(*array));
    EXPECT_EQ(undefined->errorCode, 500);
    EXPECT_EQ(array->errorCode, 500);
    EXPECT_NE(array->errorText.indexOf("ids"), -1) << array->errorText.toStdString();
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(log.count(SeverityLevel::WARNING, " failed with a code = 500 "), 2) << log.dump();
}

// The fallback works in one direction only. JSON can be handed to a text caller as its raw body,
// but plain text cannot become an object, so the JSON caller gets 415 from the client although the
// device answered 200.
TEST(HttpClient, JsonOnlyCallerTakesATextAnswerAsError_TextOnlyCallerTakesJsonAsText)
{
    FakeDeviceService fake;
    fake.setAnswer("text", {200, "plain words", "text/plain"});
    fake.setAnswer("json", {200, R"({"k": 1})", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto jsonCaller = runRecorded(client.httpGet("text", {}), true, false);
    const auto textCaller = runRecorded(client.httpGet("json", {}), false, true);
    ASSERT_TRUE(waitForCompletion(*jsonCaller));
    ASSERT_TRUE(waitForCompletion(*textCaller));
    EXPECT_EQ(jsonCaller->errorCode, 415);
    EXPECT_EQ(jsonCaller->reports, 1);
    ASSERT_TRUE(textCaller->text);
    // The body is compared character for character, including the space after the colon, so it
    // must be passed on as received and not parsed and written again.
    EXPECT_EQ(*textCaller->text, R"({"k": 1})");
}

// Code 2 comes from the transport, not from a device. Such codes have one digit and HTTP statuses
// have three, so a caller can tell the two kinds apart by the number.
TEST(HttpClient, RefusedConnectionReportsTheTransportError)
{
    LogCapture log;
    http::HttpClient client({QStringLiteral("127.0.0.1"), closedPort()}, 2, nullptr);
    const auto outcome = runRecorded(client.httpGet("device/get_device_id", {}));
    ASSERT_TRUE(waitForCompletion(*outcome));
    EXPECT_EQ(outcome->errorCode, 2);
    EXPECT_EQ(outcome->errorText, QStringLiteral("Connection error"));
    EXPECT_EQ(outcome->completes, 1);
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request /api/v1/device/get_device_id is failed with a code = 2: Connection error"))
        << log.dump();
}

TEST(HttpClient, ReadTimeoutEndsASlowRequest)
{
    FakeDeviceService fake;
    // The fourth field holds the answer back, so the request is accepted but nothing comes to
    // read.
    fake.setAnswer("slow", {200, "{}", "application/json", true});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    // A value below one second is logged as unusual but still applied; otherwise the read would
    // run for the default 5 s.
    client.setReadTimeout(200ms);
    EXPECT_EQ(client.readTimeout(), 200ms);
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Http timeout less 1 second"));
    const auto outcome = runRecorded(client.httpGet("slow", {}));
    ASSERT_TRUE(waitForCompletion(*outcome));
    EXPECT_EQ(outcome->errorCode, 4);
    EXPECT_EQ(outcome->errorText, QStringLiteral("Read error"));
    // The client has already given up on the request; this lets the fake's held handler go on and
    // finish.
    fake.releaseHeld();
}

// The client has default settings and starts no call, so only the setters and their warnings are
// tested.
TEST(HttpClient, TimeoutsOutsideTheUsualRangeAreLoggedAndApplied)
{
    LogCapture log;
    http::HttpClient client({}, 2, nullptr);
    EXPECT_EQ(client.connectionTimeout(), 3000ms);
    EXPECT_EQ(client.readTimeout(), 5000ms);
    EXPECT_EQ(client.writeTimeout(), 5000ms);
    // 90000000 ms is 25 hours and draws the warning for more than a day. The next value, 86400000
    // ms, is exactly one day and still within the range, while 999 ms lies just below the lower
    // limit of one second.
    client.setConnectionTimeout(90000000ms);
    client.setWriteTimeout(86400000ms);
    client.setReadTimeout(999ms);
    EXPECT_EQ(client.connectionTimeout(), 90000000ms);
    EXPECT_EQ(client.writeTimeout(), 86400000ms);
    EXPECT_EQ(client.readTimeout(), 999ms);
    // The whole list is compared in order, which also proves that the time-out of exactly one day
    // was accepted without a warning.
    EXPECT_EQ(log.messages(SeverityLevel::WARNING),
              (std::vector<std::string>{"Http timeout more 1 day", "Http timeout less 1 second"}));
}

TEST(HttpClient, LongBodyIsSentWholeAndLoggedCut_SecretsAreMaskedInTheLog)
{
    FakeDeviceService fake;
    fake.setAnswer("user/add", {200, "{}", "application/json"});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    // Long enough to push the logged body past the cut. Its key "z" comes last because QJsonObject
    // keeps its keys sorted, so the secrets stay inside the logged part and their masking can be
    // checked.
    const QString filler(2000, QLatin1Char('f'));
    const QJsonObject body{{"login", "op"},
                           {"password", "pa55"},
                           {"nested", QJsonObject{{"refresh_token", "rt"}, {"Client_Secret", "cs"}}},
                           {"list", QJsonArray{QJsonObject{{"accessToken", "at"}}}},
                           {"z", filler}};
    const auto outcome = runRecorded(client.httpPost("user/add", body));
    ASSERT_TRUE(waitForCompletion(*outcome));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    // Masking applies to the log alone: the device must receive the real values and the whole
    // filler.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object(), body);

    const auto debug = log.messages(SeverityLevel::DEBUG);
    ASSERT_EQ(debug.size(), 1U) << log.dump();
    const std::string prefix = "Running request POST 127.0.0.1:" + std::to_string(fake.httpEndpoint().port)
        + "/api/v1/user/add with body: \n";
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(debug[0].rfind(prefix, 0), 0U) << debug[0];
    const std::string logged = debug[0].substr(prefix.size());
    // 1024 characters of the body are kept, then a line break and three dots mark the cut, which
    // makes 1028.
    EXPECT_EQ(logged.size(), 1024U + 4U);
    EXPECT_EQ(logged.substr(1024), "\n...");
    // The short values are searched for with their quotes, since two letters alone could turn up
    // inside other text.
    for (const char* secret : {"pa55", "\"rt\"", "\"cs\"", "\"at\""}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    // The absence of a secret could also come from the cut, so the masked members must be seen in
    // the log. They cover a key at the top, one in a nested object, one in an array, and different
    // spellings of the key.
    EXPECT_NE(logged.find("\"password\": \"***\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"refresh_token\": \"***\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"Client_Secret\": \"***\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"accessToken\": \"***\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"login\": \"op\""), std::string::npos) << logged;
}

// A token belongs to the endpoint it was set for. After the switch authToken() still returns
// "tok", but it is not sent to the new endpoint until setAuthToken is called again. The four
// requests thus carry nothing, "Bearer tok", nothing and "Bearer tok2".
TEST(HttpClient, BearerTokenUntilTheEndpointChanges)
{
    FakeDeviceService fake;
    FakeDeviceService other;
    fake.setAnswer("a", {200, "{}", "application/json"});
    other.setAnswer("a", {200, "{}", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    const auto ask = [&client]() {
        const auto outcome = runRecorded(client.httpGet("a", {}));
        return waitForCompletion(*outcome) && outcome->json;
    };
    ASSERT_TRUE(ask());
    client.setAuthToken(QStringLiteral("tok"));
    ASSERT_TRUE(ask());
    client.setSettings(other.httpEndpoint());
    EXPECT_EQ(client.networkSettings(), other.httpEndpoint());
    EXPECT_EQ(client.settings(), other.httpEndpoint());
    EXPECT_EQ(client.authToken(), QStringLiteral("tok"));
    ASSERT_TRUE(ask());
    client.setAuthToken(QStringLiteral("tok2"));
    ASSERT_TRUE(ask());

    const auto first = fake.requests();
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].authorization, "");
    EXPECT_EQ(first[1].authorization, "Bearer tok");
    const auto second = other.requests();
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[0].authorization, "");
    EXPECT_EQ(second[1].authorization, "Bearer tok2");
}

TEST(HttpClient, RetargetingCancelsQueuedCallsWhileARunningOneFinishesOnItsOwnTransport)
{
    FakeDeviceService fake;
    FakeDeviceService other;
    fake.setAnswer("slow", {200, R"({"from": "old"})", "application/json", true});
    other.setAnswer("slow", {200, R"({"from": "new"})", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 1, nullptr);
    const auto running = runRecorded(client.httpGet("slow", {}));
    // With one reading place, the next read can only wait once this one has arrived at the device.
    // Without this step the first call might itself still be queued when the endpoint changes, and
    // would then be cancelled.
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    const auto queued = runRecorded(client.httpGet("slow", {}));

    client.setSettings(other.httpEndpoint());
    // Cancellation reaches the callbacks through the event loop, not inside setSettings.
    EXPECT_EQ(queued->reports, 0);
    ASSERT_TRUE(waitForCompletion(*queued));
    EXPECT_EQ(queued->errorCode, 7);
    EXPECT_EQ(queued->errorText, QStringLiteral("Call cancelled"));
    EXPECT_EQ(running->reports, 0);

    // Released only after the change of endpoint, so the "old" answer proves that the running call
    // kept its connection to the first fake.
    fake.releaseHeld();
    ASSERT_TRUE(waitForCompletion(*running));
    ASSERT_TRUE(running->json);
    EXPECT_EQ(*running->json, jsonOf(R"({"from": "old"})"));

    const auto later = runRecorded(client.httpGet("slow", {}));
    ASSERT_TRUE(waitForCompletion(*later));
    ASSERT_TRUE(later->json);
    EXPECT_EQ(*later->json, jsonOf(R"({"from": "new"})"));
    // One request means that the cancelled call was never sent. The report counts are checked
    // again here because the event loop has turned since, and a second report would have arrived
    // by now.
    EXPECT_EQ(fake.requests().size(), 1U);
    EXPECT_EQ(queued->reports, 1);
    EXPECT_EQ(running->reports, 1);
}

// Three calls in three states: one running, one started but waiting, and one that was never run.
// The first two must each report once during destruction, the third not at all.
TEST(HttpClient, DestructionReportsEveryStartedCallOnce)
{
    FakeDeviceService fake;
    fake.setAnswer("slow", {200, R"({"done": true})", "application/json", true});
    auto running = std::make_shared<Outcome>();
    auto queued = std::make_shared<Outcome>();
    auto neverRun = std::make_shared<Outcome>();
    LogCapture log;
    {
        // Held by pointer so that the test picks the moment of destruction, after the log listener
        // is in place.
        auto client = std::make_unique<http::HttpClient>(fake.httpEndpoint(), 1, nullptr);
        http::Call* first = client->httpGet("slow", {});
        record(first, running);
        first->run();
        ASSERT_TRUE(fake.waitForRequests(1, waitMs));
        http::Call* second = client->httpGet("queued", {});
        record(second, queued);
        second->run();
        record(client->httpGet("idle", {}), neverRun);
        // The held answer goes out once the queued call has been dropped, so that the pool cannot
        // start it first.
        log.setListener([&fake](const testsupport::LogRecord& record) {
            if (record.message == "Request /api/v1/queued is cancelled") {
                fake.releaseHeld();
            }
        });
        // No event loop runs after this point, so the destructor itself has to drop the queued
        // call, wait for the running one and deliver both outcomes. The listener releases the held
        // answer from within this call; without it the running read would last until its time-out.
        client.reset();
        // The listener refers to the fake, so it is removed as soon as it has done its work.
        log.setListener({});
    }
    EXPECT_EQ(running->reports, 1);
    EXPECT_EQ(running->completes, 1);
    ASSERT_TRUE(running->json) << log.dump();
    EXPECT_EQ(*running->json, jsonOf(R"({"done": true})"));
    EXPECT_EQ(queued->reports, 1);
    EXPECT_EQ(queued->errorCode, 7);
    EXPECT_EQ(neverRun->reports, 0);
    EXPECT_EQ(fake.requests().size(), 1U);
}

// A request that has arrived is not yet an answer delivered: the callback is still due when the
// client leaves its scope. Destruction has to deliver it, so the outcome is read after the block.
TEST(HttpClient, AnswersNotYetDeliveredReachTheirCallbacksWhenTheClientGoes)
{
    FakeDeviceService fake;
    fake.setAnswer("a", {200, R"({"n": 1})", "application/json"});
    auto outcome = std::make_shared<Outcome>();
    {
        http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
        http::Call* call = client.httpGet("a", {});
        record(call, outcome);
        call->run();
        // Running a call a second time must change nothing; the single report and the single
        // request below check that.
        call->run();
        // No event loop runs here: the answer waits for the owner's thread.
        ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    }
    EXPECT_EQ(outcome->reports, 1);
    ASSERT_TRUE(outcome->json);
    EXPECT_EQ(*outcome->json, jsonOf(R"({"n": 1})"));
    EXPECT_EQ(fake.requests().size(), 1U);
}

// ---- answer size

struct LargeAnswerCase
{
    const char* name;
    http::HttpMethod::Value method;
    // Without a Content-Length the size shows only as the body comes.
    bool chunked;
    int status;
    // The client's bound; 0 keeps the default.
    std::size_t bound;
    // The body's size beyond the bound (0: exactly the bound, which is taken).
    std::size_t beyond;
};

std::ostream& operator<<(std::ostream& os, const LargeAnswerCase& c)
{
    return os << c.name;
}

class HttpClientLargeAnswer : public ::testing::TestWithParam<LargeAnswerCase>
{
};

// A JSON text of exactly the size: an object with one string member.
std::string jsonOfSize(std::size_t size)
{
    // The frame is 9 characters long, so a size of 65536 gives 65527 times 'x'. The size must be
    // at least 9, as the unsigned subtraction would wrap below that.
    const std::string frame = R"({"a": ""})";
    std::string text = R"({"a": ")" + std::string(size - frame.size(), 'x') + R"("})";
    return text;
}

// A case either lies exactly at the bound and is taken, or goes beyond it and fails. In the second
// case the same client must then take a normal answer, so a dropped one may not leave anything
// behind that disturbs later calls.
TEST_P(HttpClientLargeAnswer, FailsUnreadWithOneWarningAndALaterNormalAnswerIsTaken)
{
    const auto& c = GetParam();
    FakeDeviceService fake;
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    EXPECT_EQ(client.maxAnswerBytes(), 16u * 1024u * 1024u);
    if (c.bound != 0) {
        client.setMaxAnswerBytes(c.bound);
    }
    // Read back from the client, so that a case with bound 0 builds its body from the default: 16
    // MiB plus 1 byte.
    const std::size_t bound = client.maxAnswerBytes();
    Answer large{c.status, jsonOfSize(bound + c.beyond), "application/json"};
    large.chunked = c.chunked;
    fake.setAnswer("device/large", large);

    const auto outcome = runRecorded(client.create(c.method, QStringLiteral("device/large"), {}));
    ASSERT_TRUE(waitForCompletion(*outcome)) << log.dump();
    EXPECT_EQ(outcome->reports, 1);
    const std::string warning
        = "Request /api/v1/device/large answer is larger than " + std::to_string(bound) + " bytes, dropped unread";
    if (c.beyond == 0) {
        ASSERT_TRUE(outcome->json) << log.dump().substr(0, 4096);
        // The frame accounts for the missing 9 characters, so this length shows that the answer
        // arrived whole.
        EXPECT_EQ(outcome->json->value("a").toString().size(), static_cast<int>(bound - 9));
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "larger than"), 0);
        return;
    }
    // The size decides before the status: the answer with status 500 is also reported as a read
    // error, since it is dropped and its text never reaches the caller.
    EXPECT_EQ(outcome->errorCode, 4);
    EXPECT_EQ(outcome->errorText, QStringLiteral("Read error"));
    EXPECT_FALSE(outcome->json);
    EXPECT_FALSE(outcome->text);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    // The read error that follows from dropping the answer must not add a warning of its own.
    ASSERT_EQ(warnings.size(), 1U) << log.dump().substr(0, 4096);
    EXPECT_EQ(warnings[0], warning);

    // The bound holds across a change of endpoint, and the next normal answer is taken.
    client.setSettings(fake.httpEndpoint());
    EXPECT_EQ(client.maxAnswerBytes(), bound);
    fake.setAnswer("device/large", {200, R"({"a": 1})", "application/json"});
    const auto next = runRecorded(client.create(c.method, QStringLiteral("device/large"), {}));
    ASSERT_TRUE(waitForCompletion(*next)) << log.dump();
    ASSERT_TRUE(next->json) << log.dump();
    EXPECT_EQ(*next->json, jsonOf(R"({"a": 1})"));
}

// "Announced" cases send a Content-Length, so the size is known before the body, while "Coming"
// cases are chunked and pass the bound during reading. The POST case carries 164 KiB, so it spans
// three chunks of up to 64 KiB and the first one alone just fills the bound.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HttpClientLargeAnswer,
    ::testing::Values(LargeAnswerCase{"AnnouncedRead", http::HttpMethod::GET, false, 200, 64 * 1024, 1},
                      LargeAnswerCase{"ComingRead", http::HttpMethod::GET, true, 200, 64 * 1024, 1},
                      LargeAnswerCase{"ComingCommand", http::HttpMethod::POST, true, 200, 64 * 1024, 100 * 1024},
                      LargeAnswerCase{"AnnouncedErrorAnswer", http::HttpMethod::PUT, false, 500, 64 * 1024, 1},
                      LargeAnswerCase{"ExactlyTheBound", http::HttpMethod::GET, true, 200, 64 * 1024, 0},
                      LargeAnswerCase{"PastTheDefaultBound", http::HttpMethod::GET, false, 200, 0, 1},
                      LargeAnswerCase{"ComingPastTheDefaultBound", http::HttpMethod::GET, true, 200, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reads and commands waiting

// Two reads the device never answers hold both reading places; the client's read time-out is far beyond the
// test's waits, so that nothing but a place of its own sends the command.
TEST(HttpClient, ACommandIsSentWhileTheDeviceKeepsEveryReadWaiting)
{
    FakeDeviceService fake;
    fake.setAnswer("device/slow", {200, "{}", "application/json", true});
    fake.setAnswer("device/command", {200, R"({"done": true})", "application/json"});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    client.setReadTimeout(60s);
    std::vector<std::shared_ptr<Outcome>> reads;
    for (int i = 0; i < 6; ++i) {
        // Each read has its own "n"; six alike would replace one another while waiting, and the
        // queue behind the two places would not fill.
        reads.push_back(runRecorded(client.httpGet("device/slow", {{"n", i}})));
    }
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));

    // Each command has to finish while both reading places are still taken, which is possible only
    // if commands have places of their own.
    for (const auto method : {http::HttpMethod::POST, http::HttpMethod::PUT, http::HttpMethod::DELETE}) {
        const auto command = runRecorded(client.create(method, QStringLiteral("device/command"), {}));
        ASSERT_TRUE(waitForCompletion(*command)) << http::HttpMethod::toString(method).toStdString() << log.dump();
        ASSERT_TRUE(command->json);
        EXPECT_EQ(*command->json, jsonOf(R"({"done": true})"));
    }
    int slowSeen = 0;
    for (const auto& request : fake.requests()) {
        slowSeen += request.path == "/api/v1/device/slow" ? 1 : 0;
    }
    EXPECT_EQ(slowSeen, 2) << "the waiting reads still wait";
    for (const auto& read : reads) {
        EXPECT_EQ(read->reports, 0);
    }
    fake.releaseHeld();
    // Four of the six reads are sent only after the release, as places become free, and they must
    // be answered like the first two.
    for (const auto& read : reads) {
        ASSERT_TRUE(waitForCompletion(*read)) << log.dump();
        EXPECT_TRUE(read->json);
    }
}

// And the other way round: commands the device keeps waiting hold no read back.
TEST(HttpClient, AReadIsSentWhileTheDeviceKeepsEveryCommandWaiting)
{
    FakeDeviceService fake;
    fake.setAnswer("device/slow", {200, "{}", "application/json", true});
    fake.setAnswer("device/read", {200, R"({"n": 1})", "application/json"});
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    client.setReadTimeout(60s);
    const auto first = runRecorded(client.httpPost("device/slow", {}));
    const auto second = runRecorded(client.httpPost("device/slow", {}));
    const auto third = runRecorded(client.httpPost("device/slow", {}));
    // Two commands are now held at the device and fill the command places, so the read that
    // follows cannot owe its place to a free one among them.
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    const auto read = runRecorded(client.httpGet("device/read", {}));
    ASSERT_TRUE(waitForCompletion(*read));
    ASSERT_TRUE(read->json);
    EXPECT_EQ(*read->json, jsonOf(R"({"n": 1})"));
    fake.releaseHeld();
    for (const auto& command : {first, second, third}) {
        ASSERT_TRUE(waitForCompletion(*command));
        EXPECT_TRUE(command->json);
    }
}

TEST(HttpClient, AWaitingReadIsReplacedByALaterOneOfTheSameKind)
{
    FakeDeviceService fake;
    fake.setAnswer("device/slow", {200, R"({"n": 1})", "application/json", true});
    LogCapture log;
    http::HttpClient client(fake.httpEndpoint(), 2, nullptr);
    client.setReadTimeout(60s);
    // Of two alike, a second one could replace the first before a place takes it.
    const auto running1 = runRecorded(client.httpGet("device/slow", {{"n", 1}}));
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    const auto running2 = runRecorded(client.httpGet("device/slow", {{"n", 2}}));
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    // Three of one kind wait in turn; another kind (other parameters) waits beside them.
    const auto replaced1 = runRecorded(client.httpGet("device/slow", {}));
    const auto replaced2 = runRecorded(client.httpGet("device/slow", {}));
    const auto other = runRecorded(client.httpGet("device/slow", {{"full", true}}));
    const auto last = runRecorded(client.httpGet("device/slow", {}));
    // The replaced ones wait for the answer of the one that replaced them: nothing failed.
    for (const auto& waiting : {replaced1, replaced2, last, other}) {
        EXPECT_EQ(waiting->reports, 0);
    }

    fake.releaseHeld();
    // The replaced reads receive the answer of the read that took their place, each through its
    // own callbacks and exactly once.
    for (const auto& answered : {running1, running2, other, last, replaced1, replaced2}) {
        ASSERT_TRUE(waitForCompletion(*answered)) << log.dump();
        ASSERT_TRUE(answered->json);
        EXPECT_EQ(*answered->json, jsonOf(R"({"n": 1})"));
        EXPECT_FALSE(answered->errorCode);
        EXPECT_EQ(answered->reports, 1);
        EXPECT_EQ(answered->completes, 1);
    }
    const auto requests = fake.requests();
    // Six calls make four requests: the two running ones, the one with "full" and the last of the
    // three alike.
    ASSERT_EQ(requests.size(), 4U);
    // Both places become free at about the same time, so either of the two waiting reads may
    // arrive first; the sum accepts both orders.
    EXPECT_EQ(requests[2].params.count("full") + requests[3].params.count("full"), 1U);
    EXPECT_FALSE(log.contains(SeverityLevel::WARNING, "")) << log.dump();
}

// A replaced read that is still waiting when the endpoint changes is cancelled with the one it follows.
TEST(HttpClient, AReplacedReadIsCancelledWithTheOneItFollows)
{
    FakeDeviceService fake;
    fake.setAnswer("device/slow", {200, R"({"n": 1})", "application/json", true});
    http::HttpClient client(fake.httpEndpoint(), 1, nullptr);
    client.setReadTimeout(60s);
    const auto running = runRecorded(client.httpGet("device/slow", {{"n", 1}}));
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    const auto replaced = runRecorded(client.httpGet("device/slow", {}));
    const auto later = runRecorded(client.httpGet("device/slow", {}));
    // Setting the same endpoint again cancels waiting calls just as a change to another one does.
    client.setSettings(fake.httpEndpoint());
    for (const auto& cancelled : {replaced, later}) {
        ASSERT_TRUE(waitForCompletion(*cancelled));
        EXPECT_EQ(cancelled->errorCode, 7);
        EXPECT_EQ(cancelled->reports, 1);
    }
    fake.releaseHeld();
    ASSERT_TRUE(waitForCompletion(*running));
    EXPECT_TRUE(running->json);
}

// Past the bound the oldest waiting read goes (a later one asks for fresher data), while a command past it is
// refused at once: no command already waiting is dropped for a newer one.
TEST(HttpClient, WaitingCallsAreBoundedTheOldestReadOrTheNewestCommandGoing)
{
    FakeDeviceService fake;
    fake.setAnswer("device/slow", {200, "{}", "application/json", true});
    fake.setAnswer("device/command", {200, "{}", "application/json", true});
    http::HttpClient client(fake.httpEndpoint(), 1, nullptr);
    client.setReadTimeout(60s);
    const auto runningRead = runRecorded(client.httpGet("device/slow", {}));
    const auto runningCommand = runRecorded(client.httpPost("device/command", {}));
    // Both places, one for reads and one for commands, must be taken before the queues are filled,
    // or a call meant to wait could start and shift the counts below.
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    const std::size_t extra = 3;
    std::vector<std::shared_ptr<Outcome>> reads;
    std::vector<std::shared_ptr<Outcome>> commands;
    // Each kind is given three calls more than may wait, and the different "n" keeps the reads
    // from replacing one another. Reads and commands are counted separately, since the full number
    // of both is expected to be sent.
    for (std::size_t i = 0; i < http::HttpClient::maxWaitingCalls + extra; ++i) {
        reads.push_back(runRecorded(client.httpGet("device/slow", {{"n", static_cast<int>(i)}})));
        commands.push_back(runRecorded(client.httpPost("device/command", {{"n", static_cast<int>(i)}})));
    }
    const std::size_t waiting = http::HttpClient::maxWaitingCalls;
    for (std::size_t i = 0; i < extra; ++i) {
        // The two kinds lose calls at opposite ends: reads 0 to 2 are the oldest, while the
        // refused commands are the last three given.
        for (const auto& dropped : {reads[i], commands[waiting + i]}) {
            ASSERT_TRUE(waitForCompletion(*dropped));
            EXPECT_EQ(dropped->errorCode, 7);
            EXPECT_EQ(dropped->errorText, QStringLiteral("Call cancelled"));
        }
    }
    // The neighbours of the dropped calls still wait: read 3 is the oldest one left, and command 0
    // was never at risk.
    EXPECT_EQ(reads[extra]->reports, 0);
    EXPECT_EQ(commands[0]->reports, 0);
    fake.releaseHeld();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const auto& read = reads[i];
        const auto& command = commands[i];
        ASSERT_TRUE(waitForCompletion(*read));
        ASSERT_TRUE(waitForCompletion(*command));
        EXPECT_EQ(read->json.has_value(), i >= extra) << i;
        EXPECT_EQ(command->json.has_value(), i < waiting) << i;
    }
    const auto requests = fake.requests();
    // The two calls that were running at the start, plus a full queue of each kind.
    EXPECT_EQ(requests.size(), 2 + 2 * waiting);
    std::set<int> sentCommands;
    for (const auto& request : requests) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        // The command that was running from the start has no "n" in its body and is left out here.
        if (request.path == "/api/v1/device/command" && body.contains("n")) {
            sentCommands.insert(body.value("n").toInt());
        }
    }
    // As many different numbers as there are waiting places, with the largest one less than that,
    // leaves just 0 up to that largest number: the commands given first, none missing.
    EXPECT_EQ(sentCommands.size(), waiting);
    EXPECT_EQ(*sentCommands.rbegin(), static_cast<int>(waiting) - 1) << "the first commands given are sent";
}

} // namespace http_client_test
