/*
 * Starts a real HttpServer on the loopback address and drives it over the network with httplib
 * clients, then compares status, body, headers and captured log records with exact expectations.
 * Most tests share a fixture that registers a small set of routes, calls listen() on port 0 and
 * builds a client from the port the system chose. A fake authority maps fixed tokens to permission
 * groups, and echo handlers return their input, so a test can see what the server made of a
 * request. Tests for mounted folders, byte ranges and a server without authority build servers of
 * their own, since mount points are taken only before listen(). The last tests need no server and
 * check the texts for client error numbers.
 */
#include "httpconnector/HttpServer.h"
#include "httpconnector/HttpUtils.h"

#include "json/JsonObject.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "httpconnector/Httplib.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace httpservertest {

using appkit::logger::SeverityLevel;
using http::HttpMethod;
using http::HttpRoute;
using http::Permissions;

// The two tokens FakeAuthorize knows, compared whole. HandleLineNamesThePathAndNoToken searches
// the complete log for the admin token, so its text must not turn up there by chance.
const std::string adminToken = "0123456789abcdef0123456789abcdef01234567";
const std::string operatorToken = "fedcba9876543210fedcba9876543210fedcba98";

// Stands in for the authority behind the server: one token gives ADMIN, the other OPERATOR, and
// any other text gives no groups. It keeps no state, so server threads may call validate at the
// same time, as RoutesAddedWhileRequestsRun makes them do.
class FakeAuthorize : public http::AuthorizeMethod
{
public:
    http::Permissions validate(const QString& accessToken) const override
    {
        if (accessToken.toStdString() == adminToken)
        {
            return Permissions{{QStringLiteral("ADMIN")}};
        }
        if (accessToken.toStdString() == operatorToken)
        {
            return Permissions{{QStringLiteral("OPERATOR")}};
        }
        // No groups means the token is unknown, which the server answers with 401 (row
        // UnknownToken). A known token with the wrong group gets 403 instead (row WrongGroup).
        return {};
    }
};

// Lets routes be written with plain literals, such as groups({"ADMIN", "OPERATOR"}). The group
// "UNAUTHORIZED" opens a route to callers without a token.
Permissions groups(std::initializer_list<const char*> names)
{
    Permissions permissions;
    for (const char* name : names)
    {
        permissions.groups.insert(QString::fromUtf8(name));
    }
    return permissions;
}

// Text that isn't JSON, or whose top level isn't an object, comes out as an empty object. For that
// reason tests that expect an empty object compare the raw body with "{}" instead of calling this.
QJsonObject parse(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

httplib::Headers bearer(const std::string& token)
{
    return {{"Authorization", "Bearer " + token}};
}

// Failures the handler of POST "fail" raises, by the "kind" of its input.
[[noreturn]] void raise(const QString& kind, const QJsonObject& input)
{
    // Each branch has to end in a throw, because the function is declared noreturn. The fromObject
    // branches rely on the posted input being wrong; if the value could be read, control would
    // pass the remaining tests and reach the logic_error at the end.
    if (kind == QLatin1String("status"))
    {
        // Carries both a status and a message, and both reach the client unchanged: 409 "Busy".
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(http::HttpCode::Conflict)
                              << exception::http::ResponseMessage("Busy"));
    }
    if (kind == QLatin1String("nostatus"))
    {
        // Without a status the answer falls back to 500, but the message is still meant for the
        // client and is sent as "No status".
        BOOST_THROW_EXCEPTION(exception::http::Exception() << exception::http::ResponseMessage("No status"));
    }
    if (kind == QLatin1String("received"))
    {
        // The received status becomes the answer's status, 502. There is no response message, so
        // the client reads the general "Internal server error".
        BOOST_THROW_EXCEPTION(exception::http::Exception() << exception::http::ReceivedStatus(502));
    }
    if (kind == QLatin1String("missing"))
    {
        // The key "source 7" is internal detail: the client gets 500 with the general text and no
        // key.
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo("source 7"));
    }
    if (kind == QLatin1String("std"))
    {
        // A plain throw records no throw location. The table test demands one DEBUG record with
        // "Throw in function", so this kind is checked by StandardExceptionIsAnInternalError
        // instead.
        throw std::runtime_error("plain failure");
    }
    if (kind == QLatin1String("member"))
    {
        // The posted input has no "count", so reading it fails with "count: Missing value".
        json::fromObject<int>(input, QStringLiteral("count"));
    }
    if (kind == QLatin1String("range"))
    {
        // The same call as for "member"; the input makes the difference. It sends 1e20, far above
        // what an int can hold, so the value is refused instead of being cut down.
        json::fromObject<int>(input, QStringLiteral("count"));
    }
    if (kind == QLatin1String("type"))
    {
        // Here "count" is the number 1 and is read as a string, which fails on the JSON type and
        // not on the value.
        json::fromObject<QString>(input, QStringLiteral("count"));
    }
    if (kind == QLatin1String("enum"))
    {
        // The input names the method "FETCH", which is not among the enum's texts.
        json::fromObject<HttpMethod::Value>(input, QStringLiteral("method"));
    }
    // The test posts just {"kind":"token"}. The "token" member read here was added by the server
    // from the bearer header.
    if (kind == QLatin1String("token"))
    {
        // A handler that puts the caller's token into its failure.
        BOOST_THROW_EXCEPTION(exception::InvalidValue()
                              << exception::ValueInfo(json::fromObject<QString>(input, QStringLiteral("token"))
                                                          .toStdString()));
    }
    // Reached for an unknown kind, or when a read that should have failed succeeded. It also keeps
    // the noreturn promise on every path.
    throw std::logic_error("no failure of that kind");
}

// Gives each test its own log, authority, listening server and client, so log counts concern only
// what that test did. Tests may add routes after SetUp, while the server is already serving.
class HttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so tests can run side by side. The real number
        // is read back with port() once listen() has returned.
        server = std::make_unique<http::HttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authorize);
        // Returning the input unchanged makes the server's own work visible: parsed query values,
        // the decoded body and the added "token" member.
        const http::HttpServer::JsonHandler echo = [](const QJsonObject& input) { return input; };
        // One path with three methods makes three routes, each with its own groups. DELETE also
        // admits OPERATOR, which lets the row DeleteWithoutType get past the group check and fail
        // on the media type.
        server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("echo"), groups({"ADMIN"})}, echo);
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("echo"), groups({"ADMIN"})}, echo);
        server->addRoute(HttpRoute{HttpMethod::DELETE, QStringLiteral("echo"), groups({"ADMIN", "OPERATOR"})}, echo);
        server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("open"), groups({"UNAUTHORIZED"})}, echo);
        server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("fail"), groups({"ADMIN"})},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) -> QJsonObject {
                             // raise doesn't return, so the lambda has no return statement and
                             // must spell out its return type for JsonHandler.
                             raise(input.value(QStringLiteral("kind")).toString(), input);
                         }));
        server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("text"), groups({"ADMIN"})},
                         http::HttpServer::TextHandler([](const QJsonObject& input) {
                             return "text of " + input.value(QStringLiteral("name")).toString().toStdString();
                         }));
        // This handler type takes no input, so the server has no reason to check the media type or
        // parse a body; the token check remains.
        server->addRoute(HttpRoute{HttpMethod::PUT, QStringLiteral("none"), groups({"ADMIN"})},
                         http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        // Seven routes exist at this point, a number RoutesAddedWhileRequestsRun counts on. The
        // port is asked for only after this call, since the configured value is still 0 before it.
        server->listen();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }

    // The defaults describe a request that passes every check before the handler: admin token and
    // JSON media type. A test then changes just the part it is about.
    httplib::Result post(const std::string& path, const std::string& body, const httplib::Headers& headers = bearer(adminToken),
                         const char* contentType = "application/json")
    {
        return client->Post(path.c_str(), headers, body, contentType);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // client goes first, then the server, and only then the authority the server was given a
    // pointer to. The log comes first so that it captures everything from construction to
    // shutdown.
    testsupport::LogCapture log;
    FakeAuthorize authorize;
    std::unique_ptr<http::HttpServer> server;
    std::unique_ptr<httplib::Client> client;
};

// Works on the route table alone; the server never listens. Path and method together are the key
// of a route, and permissions play no part in it.
TEST(HttpRouteTable, SamePathAndMethodIsOneRouteWhateverThePermissions)
{
    FakeAuthorize authorize;
    http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authorize);
    const http::HttpServer::NoInputHandler handler = [] { return QJsonObject(); };
    server.addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("a"), groups({"ADMIN"})}, handler);
    server.addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("a"), groups({"ADMIN"})}, handler);
    try
    {
        // Same path and method as the first route but another group. Were permissions part of the
        // key, this would be accepted and two rules would compete for one request.
        server.addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("a"), groups({"OPERATOR"})}, handler);
        FAIL() << "a second GET route with the same path was accepted";
    }
    catch (const exception::DuplicateEntity& e)
    {
        // Asserted before the dereference below, since get_error_info returns null when the
        // exception carries no such value.
        ASSERT_NE(boost::get_error_info<exception::KeyInfo>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<exception::KeyInfo>(e), "a");
    }
    // The first attempt reports the unsupported method, yet the route has entered the table by
    // then. The identical second attempt is therefore a duplicate, and "b" counts among the routes
    // below.
    EXPECT_THROW(server.addRoute(HttpRoute{HttpMethod::UNDEFINED, QStringLiteral("b"), groups({"ADMIN"})}, handler),
                 exception::http::UnsupportedMethod);
    EXPECT_THROW(server.addRoute(HttpRoute{HttpMethod::UNDEFINED, QStringLiteral("b"), groups({"ADMIN"})}, handler),
                 exception::DuplicateEntity);

    const auto routes = server.routes();
    // GET a, POST a and b make three; the refused second GET left nothing behind. The size is
    // asserted because the iterator steps below would otherwise run past the end.
    ASSERT_EQ(routes.size(), 3U);
    auto route = routes.begin();
    EXPECT_EQ(route->path, QStringLiteral("a"));
    EXPECT_EQ(route->method, HttpMethod::GET);
    EXPECT_EQ(route->permissions.groups, groups({"ADMIN"}).groups);
    EXPECT_EQ((++route)->method, HttpMethod::POST);
    EXPECT_EQ((++route)->path, QStringLiteral("b"));
    // The returned text is the path clients have to call, with the "/api/v1/" prefix in front of
    // the route's own path.
    EXPECT_EQ(server.registerRoute(HttpRoute{HttpMethod::PUT, QStringLiteral("provider/find_tracks"), {}}),
              QStringLiteral("/api/v1/provider/find_tracks"));
}

// One request and the refusal or failure expected for it. The table below lists the rows, and
// AnswerStatusAndClientText sends them.
struct FailureCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    const char* name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    // Null in the GET and DELETE rows, where the request is sent without body and content type.
    const char* contentType;
    std::string body;
    int status;
    // The exact body the client gets, also expected in the log line. It is left empty for 404,
    // where the test demands an empty body and returns.
    std::string answer;
};

// GoogleTest prints parameters with this operator; without it a failing row would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// Each row runs with a fresh fixture, so the exact log counts in the test see the records of one
// request only.
class HttpServerFailures : public HttpServerTest, public ::testing::WithParamInterface<FailureCase>
{
};

// Every answer but 404 is "text/plain" with a text fit for the client. The log gets one line without the
// throw location (a source path): WARNING for a refusal, ERROR for a failure; the full diagnostic text,
// throw location included, is DEBUG.
TEST_P(HttpServerFailures, AnswerStatusAndClientText)
{
    const FailureCase& c = GetParam();
    // GET and DELETE are told apart by name and everything else goes out as POST, so a row with
    // another method would need a branch here.
    const auto send = [&]() -> httplib::Result {
        if (c.method == "GET")
        {
            return client->Get(c.path.c_str(), c.headers);
        }
        if (c.method == "DELETE")
        {
            return c.contentType != nullptr ? client->Delete(c.path.c_str(), c.headers, c.body, c.contentType)
                                            : client->Delete(c.path.c_str(), c.headers);
        }
        return client->Post(c.path.c_str(), c.headers, c.body, c.contentType);
    };
    const httplib::Result result = send();
    // A Result is empty when no answer arrived at all. Reading the status would then be invalid,
    // so the test has to end here.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << result->body;
    // An unmatched path or method has no text for the client. The checks of media type and log
    // below don't apply to it.
    if (c.status == 404)
    {
        EXPECT_TRUE(result->body.empty()) << result->body;
        return;
    }
    EXPECT_EQ(result->body, c.answer);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
    // httplib sets this header itself when an exception escapes a handler, with the exception's
    // text in it. Its absence shows that the server turned the exception into an answer before the
    // library saw it.
    EXPECT_FALSE(result->has_header("EXCEPTION_WHAT"));
    // For the row NoHeader this gives "POST /api/v1/echo 401 Authorization needed", the common
    // part of both kinds of log line.
    const std::string request = c.method + " " + c.path + " " + std::to_string(c.status) + " " + c.answer;
    if (c.status < 500)
    {
        // Comparing the whole list demands exactly one WARNING and fixes its full text, so
        // additional detail in the line would fail too.
        EXPECT_EQ(log.messages(SeverityLevel::WARNING), std::vector<std::string>{"Request refused: " + request})
            << log.dump();
        EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    }
    else
    {
        const auto errors = log.messages(SeverityLevel::ERROR);
        ASSERT_EQ(errors.size(), 1U) << log.dump();
        // rfind with position 0 matches only at the start, so this is a prefix test. What follows
        // in the parentheses is the internal reason, which differs from row to row.
        EXPECT_EQ(errors.front().rfind("Request failed: " + request + " (", 0), 0U) << errors.front();
        EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    }
    // Where it was thrown is for DEBUG only, and never for the client.
    for (const testsupport::LogRecord& record : log.records())
    {
        const bool detail = record.severity && *record.severity == SeverityLevel::DEBUG;
        // Checks both directions for each record: the throw location may appear only in the DEBUG
        // record with " failed with: ", and that record must have it.
        EXPECT_EQ(record.message.find("Throw in function") != std::string::npos,
                  detail && record.message.find(" failed with: ") != std::string::npos)
            << record.message;
    }
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Throw in function"), 1) << log.dump();
    EXPECT_EQ(result->body.find("Throw in function"), std::string::npos) << result->body;
}

// In the table, rows for this path are refused before the handler runs, while rows for failPath
// get through all the checks and fail inside raise.
const std::string protectedPath = "/api/v1/echo";
const std::string failPath = "/api/v1/fail";

// The rows follow a request through the server: authorization header, token, group, media type,
// JSON body, handler, and last the paths and methods that match no route. Each row passes the
// stages before its own; OtherMediaType, for example, needs the admin token, or it would end at
// 401 or 403 rather than 415. "OtherMethod" shows that a known path with the wrong method is
// answered 404. "LongerMediaType" shows that the media type must match as a whole and not just at
// its start.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpServerFailures,
    ::testing::Values(
        FailureCase{"NoHeader", "POST", protectedPath, {}, "application/json", "{}", 401, "Authorization needed"},
        FailureCase{"ThreeWords", "POST", protectedPath, {{"Authorization", "Bearer a b"}}, "application/json", "{}",
                    400, "Auth header not complete"},
        FailureCase{"OtherScheme", "POST", protectedPath, {{"Authorization", "Digest abc"}}, "application/json", "{}",
                    406, "Auth type not supported"},
        FailureCase{"Basic", "POST", protectedPath, {{"Authorization", "Basic YWRtaW46YWRtaW4="}}, "application/json",
                    "{}", 406, "Auth type not supported"},
        FailureCase{"UnknownToken", "POST", protectedPath, bearer("feed"), "application/json", "{}", 401,
                    "Token is not valid"},
        FailureCase{"WrongGroup", "POST", protectedPath, bearer(operatorToken), "application/json", "{}", 403,
                    "Operation not permitted"},
        FailureCase{"OtherMediaType", "POST", protectedPath, bearer(adminToken), "text/plain; charset=utf-8", "{}",
                    415, "Content type 'text/plain; charset=utf-8' isn't equal to 'application/json'"},
        FailureCase{"LongerMediaType", "POST", protectedPath, bearer(adminToken), "application/jsonp", "{}", 415,
                    "Content type 'application/jsonp' isn't equal to 'application/json'"},
        FailureCase{"DeleteWithoutType", "DELETE", protectedPath, bearer(operatorToken), nullptr, "", 415,
                    "Content type '' isn't equal to 'application/json'"},
        FailureCase{"BodyNotJson", "POST", protectedPath, bearer(adminToken), "application/json", "{\"a\":", 400,
                    "unterminated object"},
        FailureCase{"MissingMember", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"member"})", 400, "count: Missing value"},
        FailureCase{"OutOfRange", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"range","count":1e20})", 400, "count: Unexpected value '1e+20'"},
        FailureCase{"WrongType", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"type","count":1})", 400, "count: Expected QJsonValue::String, got QJsonValue::Double"},
        FailureCase{"BadEnumText", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"enum","method":"FETCH"})", 400, "method: Unexpected value 'FETCH'"},
        FailureCase{"HandlerStatus", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"status"})", 409, "Busy"},
        FailureCase{"HandlerWithoutStatus", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"nostatus"})", 500, "No status"},
        FailureCase{"HandlerReceivedStatus", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"received"})", 502, "Internal server error"},
        FailureCase{"MissingEntity", "POST", failPath, bearer(adminToken), "application/json",
                    R"({"kind":"missing"})", 500, "Internal server error"},
        FailureCase{"UnknownPath", "POST", "/api/v1/nothing", bearer(adminToken), "application/json", "{}", 404, ""},
        FailureCase{"OtherMethod", "GET", "/api/v1/fail", bearer(adminToken), nullptr, "", 404, ""},
        FailureCase{"WithoutVersion", "POST", "/echo", bearer(adminToken), "application/json", "{}", 404, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(HttpServerTest, StandardExceptionIsAnInternalError)
{
    // The exception's own text, "plain failure", may appear in the log's parentheses but not in
    // the answer.
    const auto result = post(failPath, R"({"kind":"std"})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, "Internal server error");
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "Request failed: POST /api/v1/fail 500 Internal server error (plain failure)"))
        << log.dump();
}

TEST_F(HttpServerTest, JsonReadingFailureCarriesNoSourceLocation)
{
    // The same request as the row MissingMember; here the DEBUG record is checked for the source
    // file and the function that threw.
    const auto result = post(failPath, R"({"kind":"member"})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(result->body, "count: Missing value");
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Request refused: POST /api/v1/fail 400 count: Missing value"))
        << log.dump();
    // The DEBUG log keeps what the client is not told: where and in which function it was thrown.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "FromJson.h("), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "json::fromObject"), 1) << log.dump();
}

// Texts from the client (header values the library has percent-decoded, JSON values, paths) reach the log
// escaped and each record is one line, so that no client can write a record of its own.
TEST_F(HttpServerTest, ClientTextIsLoggedEscapedOnOneLine)
{
    const auto forgedType = post(protectedPath, "{}", bearer(adminToken), "text/plain%0a[FATAL] forged");
    ASSERT_TRUE(forgedType);
    EXPECT_EQ(forgedType->status, 415);
    // In this raw literal \n is a JSON escape, so the value holds a real line break once parsed.
    // The log must show it as the four characters \x0a.
    const auto forgedValue = post(failPath, R"({"kind":"enum","method":"FETCH\n[FATAL] forged"})");
    ASSERT_TRUE(forgedValue);
    EXPECT_EQ(forgedValue->status, 400);
    // With this route in place the status tells how far the request got. It carries no token, so a
    // match would give 401 and a miss 404; the 400 below means that neither was reached.
    server->addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("a\nb"), groups({"ADMIN"})},
                     http::HttpServer::NoInputHandler([] { return QJsonObject(); }));
    // A control character in the target is refused before any route is looked up.
    const auto forgedPath = client->Get("/api/v1/a%0Ab");
    ASSERT_TRUE(forgedPath);
    EXPECT_EQ(forgedPath->status, 400);

    for (const testsupport::LogRecord& record : log.records())
    {
        // Covers every severity, DEBUG included, where the full diagnostic text would normally
        // span several lines.
        EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
    }
    // Header values are taken as sent, not percent-decoded.
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: POST /api/v1/echo 415 Content type 'text/plain%0a[FATAL] forged' "
                             "isn't equal to 'application/json'"))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: POST /api/v1/fail 400 method: Unexpected value 'FETCH\\x0a[FATAL] forged'"))
        << log.dump();
    // The target is logged in the form it was sent, %0A, and not as the decoded line break.
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING,
                             "Request refused: GET /api/v1/a%0Ab 400 Control character in the request target"))
        << log.dump();
    // All three requests were refusals of client input, so none of them may count as a server
    // failure.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// A Content-Type header the server has to accept as JSON.
struct MediaTypeCase
{
    const char* contentType;
};

std::ostream& operator<<(std::ostream& os, const MediaTypeCase& c)
{
    return os << c.contentType;
}

class HttpServerJsonMediaType : public HttpServerTest, public ::testing::WithParamInterface<MediaTypeCase>
{
};

// The media type decides, in any case and with any parameters, as the project's clients read it.
TEST_P(HttpServerJsonMediaType, IsAccepted)
{
    // Reaching 200 alone would not prove that the body was read; the echoed "n" does.
    const auto result = post(protectedPath, R"({"n":1})", bearer(adminToken), GetParam().contentType);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(parse(result->body), (QJsonObject{{QStringLiteral("n"), 1},
                                                {QStringLiteral("token"), QString::fromStdString(adminToken)}}));
}

// No name function is given because these texts hold characters that test names don't allow;
// GoogleTest numbers the rows instead.
INSTANTIATE_TEST_SUITE_P(ContentTypes, HttpServerJsonMediaType,
                         ::testing::Values(MediaTypeCase{"application/json"},
                                           MediaTypeCase{"application/json; charset=utf-8"},
                                           MediaTypeCase{"application/json;charset=UTF-8"},
                                           MediaTypeCase{"Application/JSON"},
                                           MediaTypeCase{"application/json ; charset=\"utf-8\""}));

TEST_F(HttpServerTest, QueryParametersBecomeTypedMembersAndToken)
{
    // Values are typed by their look: "TRUE" and "false" become booleans in any case, 12.5 and 1e3
    // become numbers (1e3 is 1000), and "abc" would stay text. For the repeated name "d" the last
    // value wins, giving "last".
    const auto result = client->Get("/api/v1/echo?a=TRUE&b=false&c=12.5&d=abc&e=1e3&d=last", bearer(adminToken));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const QJsonObject expected{{QStringLiteral("a"), true},          {QStringLiteral("b"), false},
                               {QStringLiteral("c"), 12.5},          {QStringLiteral("d"), QStringLiteral("last")},
                               {QStringLiteral("e"), 1000},          {QStringLiteral("token"), QString::fromStdString(adminToken)}};
    EXPECT_EQ(parse(result->body), expected) << result->body;
    // Compact JSON.
    EXPECT_EQ(result->body.find(' '), std::string::npos) << result->body;

    // Without parameters the handler gets an empty object, and not even the token sent with the
    // request is added. The raw text is compared because parse would also turn a broken body into
    // an empty object.
    const auto empty = client->Get("/api/v1/echo", bearer(adminToken));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, "{}");
}

TEST_F(HttpServerTest, BodyBecomesObjectWithTheBearerToken)
{
    // Valid JSON that isn't an object is not an error: its content is dropped, and the handler
    // gets an object with just the token.
    const auto array = post(protectedPath, "[1,2]");
    ASSERT_TRUE(array);
    EXPECT_EQ(parse(array->body), (QJsonObject{{QStringLiteral("token"), QString::fromStdString(adminToken)}}));

    // The token from the header replaces a member of the same name in the body, so a handler can't
    // be given a token other than the one the request was checked with.
    const auto replaced = post(protectedPath, R"({"token":"x","n":1})");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(parse(replaced->body),
              (QJsonObject{{QStringLiteral("token"), QString::fromStdString(adminToken)}, {QStringLiteral("n"), 1}}));

    // An empty body is no JSON error either. It becomes an empty object without the token, the
    // same as a GET without parameters.
    const auto empty = post(protectedPath, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "{}");
}

TEST_F(HttpServerTest, OpenRouteNeedsNoTokenButAMalformedHeaderStillFailsWithParameters)
{
    // No header was sent, so no "token" member appears beside x.
    const auto open = client->Get("/api/v1/open?x=1");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(parse(open->body), (QJsonObject{{QStringLiteral("x"), 1}}));

    const httplib::Headers malformed{{"Authorization", "Bearer a b"}};
    const auto withParameters = client->Get("/api/v1/open?x=1", malformed);
    ASSERT_TRUE(withParameters);
    // The route needs no token, yet the header is still read to add the token to the input, and
    // "Bearer a b" has one word too many.
    EXPECT_EQ(withParameters->status, 400);
    EXPECT_EQ(withParameters->body, "Auth header not complete");

    const auto withoutParameters = client->Get("/api/v1/open", malformed);
    ASSERT_TRUE(withoutParameters);
    // Without parameters the token isn't added to the input, as the empty GET on "echo" shows, and
    // the same malformed header does no harm.
    EXPECT_EQ(withoutParameters->status, 200);

    // A Basic header leaves the object as it is.
    const auto basic = client->Get("/api/v1/open?x=1", {{"Authorization", "Basic YWRtaW46YWRtaW4="}});
    ASSERT_TRUE(basic);
    // A protected route answers 406 to a Basic header. Here it is accepted but adds no token.
    EXPECT_EQ(parse(basic->body), (QJsonObject{{QStringLiteral("x"), 1}}));
}

TEST_F(HttpServerTest, TextAndNoInputHandlers)
{
    // The handler returns plain text, which must go out as it is, with "text/plain" and no JSON
    // quoting around it.
    const auto text = post("/api/v1/text", R"({"name":"track"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    EXPECT_EQ(text->body, "text of track");
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain");

    // No input: any content type, and no body is read.
    const auto none = client->Put("/api/v1/none", bearer(adminToken), "not json", "text/csv");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    // On a route with input the same request would be refused with 415 for its media type.
    EXPECT_EQ(none->body, R"({"ok":true})");

    // Leaving out the input doesn't leave out the authorization: a call without a token still gets
    // 401.
    const auto unauthorised = client->Put("/api/v1/none", "x", "text/csv");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->status, 401);
}

// Raw bytes to the server and what it answered, up to the end of the first answer's headers and body.
std::string exchange(int port, const std::string& request)
{
    // Uses a bare socket because the request text must go out exactly as written; httplib's client
    // would add headers of its own. No event loop runs here, so the waitFor calls do the sending
    // and receiving.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns a string.
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray answer;
    // Limits the whole exchange rather than each read: every wait below gets only the time that
    // remains, so an answer that trickles in can't extend it.
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!deadline.hasExpired())
    {
        // An answer may arrive in pieces, so both the end of the headers and the length are looked
        // up again after each read.
        const int headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd >= 0)
        {
            const int lengthAt = answer.indexOf("Content-Length: ");
            // 16 is the length of "Content-Length: ". For "Content-Length: 2" the text between
            // that and the line's \r is "2", so the length is 2. Without the header the length
            // counts as 0 and the answer ends with its headers.
            const int length = lengthAt >= 0 ? answer.mid(lengthAt + 16, answer.indexOf('\r', lengthAt) - lengthAt - 16).toInt() : 0;
            // The 4 stands for the blank line's "\r\n\r\n". Stopping here, and not at the
            // connection's end, keeps a connection that stays open from holding up the test.
            if (answer.size() >= headerEnd + 4 + length)
            {
                break;
            }
        }
        // False on a timeout or a closed connection. Whatever has arrived is returned, and the
        // caller's comparison shows what is missing.
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        {
            break;
        }
        answer += socket.readAll();
    }
    return answer.toStdString();
}

TEST_F(HttpServerTest, RequestWithoutLengthHasNoBody)
{
    // Neither Content-Length nor chunked: the body is empty, and the answer does not wait for the
    // connection to close.
    const std::string answer = exchange(server->port(), "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                        "Authorization: Bearer " + adminToken + "\r\n"
                                                        "Content-Type: application/json\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << answer;
    // The echo of an empty input is "{}" without a token, the same as for an empty body sent with
    // a length.
    EXPECT_EQ(answer.substr(answer.size() - 2), "{}") << answer;
}

TEST_F(HttpServerTest, AnswersOnAKeptConnectionDoNotWaitForAcknowledgements)
{
    // Held back by Nagle's rule, each answer would wait some 40 ms for the client's delayed
    // acknowledgement (measured: 27 ms on loopback, a floor that load only raises): 100 answers would take
    // 2.7 s at least, against some 0.1 s without the wait.
    httplib::Client kept("127.0.0.1", server->port());
    // All requests have to share one connection, because the delay under test arises only between
    // answers on the same one.
    kept.set_keep_alive(true);
    // Takes the client's own sending delay out of the measurement, so that only the server's side
    // can slow the loop.
    kept.set_tcp_nodelay(true);
    // Opens the connection before the clock starts, keeping the connection setup out of the time.
    ASSERT_TRUE(kept.Get("/api/v1/open?x=0"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
    {
        const auto result = kept.Get("/api/v1/open?x=1");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The bound lies between the two cases: 100 answers at 27 ms make 2,700 ms, and without the
    // wait they need about 100 ms. That leaves room for a slow machine without hiding the delay.
    EXPECT_LT(took.count(), 1800);
}

TEST_F(HttpServerTest, BodyAboveTheLimitIsRefusedBeforeAnyHandler)
{
    // One byte above the limit. The content doesn't matter, as the size is to be refused before
    // the body is parsed.
    const std::string large(http::HttpServer::maxBodyBytes + 1, ' ');
    const auto refused = post(protectedPath, large);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    // The "Handle" line is written for requests that get as far as a route's handling, so its
    // absence shows that the refusal came earlier.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Handle /api/v1/echo path"), 0) << log.dump();

    // Exactly at the limit, and still valid JSON: an opening brace, spaces and a closing brace.
    // The limit itself is therefore allowed, and the large body has to be read and parsed whole.
    std::string atLimit(http::HttpServer::maxBodyBytes, ' ');
    atLimit.front() = '{';
    atLimit.back() = '}';
    const auto accepted = post(protectedPath, atLimit);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
}

TEST_F(HttpServerTest, PathsMatchLiterally)
{
    const http::HttpServer::NoInputHandler handler = [] { return QJsonObject{{QStringLiteral("hit"), true}}; };
    // All these paths contain characters with a meaning in regular expressions. The library
    // matches routes by pattern, so they must be taken as plain text.
    for (const char* path : {"a.b", "x(y", "c+", "d*", "[e]", "f?g"})
    {
        server->addRoute(HttpRoute{HttpMethod::GET, QString::fromUtf8(path), groups({"UNAUTHORIZED"})}, handler);
    }
    // "f?g" has to be requested as f%3Fg, since a bare question mark would start the query.
    for (const char* path : {"/api/v1/a.b", "/api/v1/x(y", "/api/v1/c+", "/api/v1/d*", "/api/v1/[e]", "/api/v1/f%3Fg"})
    {
        const auto result = client->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 200) << path;
    }
    // Most of these would match if the routes were read as patterns: "a.b" would take aXb, "c+"
    // would take cc, "d*" would take ddd and "[e]" would take e.
    for (const char* path : {"/api/v1/aXb", "/api/v1/xy", "/api/v1/cc", "/api/v1/ddd", "/api/v1/e", "/api/v1/fg"})
    {
        const auto result = client->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
}

// A request to the pattern route, the status it gets and the segment its handler should receive.
struct PatternCase
{
    const char* path;
    int status;
    const char* segment; // what the handler got; null when it did not run
};

class HttpServerPattern : public HttpServerTest, public ::testing::WithParamInterface<PatternCase>
{
};

TEST_P(HttpServerPattern, OneSegmentOfLettersAndDigitsReachesTheHandler)
{
    const PatternCase& c = GetParam();
    // The handler runs on a server thread while the test reads this list, hence the mutex. The
    // route keeps references to both locals, so no request may follow after this test's body has
    // ended.
    std::vector<std::string> seen;
    std::mutex seenMutex;
    server->addPatternRoute(HttpRoute{HttpMethod::POST, QStringLiteral("source/{id}/change_host"), groups({"ADMIN"})},
                            [&](const QString& segment, const QJsonObject& input) {
                                const std::lock_guard lock(seenMutex);
                                seen.push_back(segment.toStdString());
                                // Returning segment and host together shows that the handler gets
                                // the decoded body as well as the matched part of the path.
                                return QJsonObject{{QStringLiteral("id"), segment},
                                                   {QStringLiteral("host"), input.value(QStringLiteral("host"))}};
                            });
    // A literal route of the same shape is looked up first.
    server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("source/all/change_host"), groups({"ADMIN"})},
                     http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("literal"), true}}; }));
    const auto result = client->Post(c.path, bearer(adminToken), R"({"host":"h1"})", "application/json");
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path << " " << result->body;
    const std::lock_guard lock(seenMutex);
    // Covers two situations: nothing matched (404), or the literal route "source/all/change_host"
    // answered with 200. In both, the pattern's handler must not have run.
    if (c.segment == nullptr)
    {
        EXPECT_TRUE(seen.empty()) << c.path;
        return;
    }
    // Exactly one entry, so the request was handled once.
    ASSERT_EQ(seen.size(), 1U) << c.path;
    EXPECT_EQ(seen.front(), c.segment);
    EXPECT_EQ(parse(result->body), (QJsonObject{{QStringLiteral("id"), QString::fromUtf8(c.segment)},
                                                {QStringLiteral("host"), QStringLiteral("h1")}}));
}

// A segment has to be one or more letters or digits. Empty, dotted and doubled segments miss, and
// so do encoded slashes such as a%2Fb. The ends are fixed as well: "change_hostx" and a trailing
// slash don't match. "{id}" in a request is ordinary text and fails because of its braces.
INSTANTIATE_TEST_SUITE_P(
    Paths, HttpServerPattern,
    ::testing::Values(PatternCase{"/api/v1/source/Ab3xYz09QwErTyUiOp12/change_host", 200, "Ab3xYz09QwErTyUiOp12"},
                      PatternCase{"/api/v1/source/7/change_host", 200, "7"},
                      PatternCase{"/api/v1/source/all/change_host", 200, nullptr},
                      PatternCase{"/api/v1/source//change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/a/b/change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/a.b/change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/a%2Fb/change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/..%2F../change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/abc/change_hostx", 404, nullptr},
                      PatternCase{"/api/v1/source/abc/change_host/", 404, nullptr},
                      PatternCase{"/api/v1/sources/abc/change_host", 404, nullptr},
                      PatternCase{"/api/v1/source/{id}/change_host", 404, nullptr}));

TEST_F(HttpServerTest, PatternRouteChecksTokenGroupsAndMethod)
{
    server->addPatternRoute(HttpRoute{HttpMethod::POST, QStringLiteral("source/{id}/change_host"), groups({"ADMIN"})},
                            [](const QString& segment, const QJsonObject&) {
                                return QJsonObject{{QStringLiteral("id"), segment}};
                            });
    // Matches the pattern, so the differing answers below come from the checks and not from the
    // path.
    const char* path = "/api/v1/source/abc/change_host";
    const auto anonymous = client->Post(path, "{}", "application/json");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    const auto operatorCall = client->Post(path, bearer(operatorToken), "{}", "application/json");
    ASSERT_TRUE(operatorCall);
    EXPECT_EQ(operatorCall->status, 403);
    // The method belongs to the match: GET on a POST pattern is 404, although the token is valid.
    const auto otherMethod = client->Get(path, bearer(adminToken));
    ASSERT_TRUE(otherMethod);
    EXPECT_EQ(otherMethod->status, 404);
    // A body cut off after the colon is refused with 400 before the handler is called, as on
    // literal routes.
    const auto unreadable = client->Post(path, bearer(adminToken), "{\"a\":", "application/json");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->status, 400);
    EXPECT_THROW(server->addPatternRoute(HttpRoute{HttpMethod::POST, QStringLiteral("source/{id}/change_host"),
                                                   groups({"ADMIN"})},
                                         [](const QString&, const QJsonObject&) { return QJsonObject(); }),
                 exception::DuplicateEntity);
    // A pattern needs exactly one {id}, and it must fill a whole segment. These have none, one
    // with a letter before it, two, and one with a letter after it.
    for (const char* bad : {"source/change_host", "source/x{id}/change_host", "source/{id}/{id}", "{id}x"})
    {
        EXPECT_THROW(server->addPatternRoute(HttpRoute{HttpMethod::POST, QString::fromUtf8(bad), groups({"ADMIN"})},
                                             [](const QString&, const QJsonObject&) { return QJsonObject(); }),
                     exception::InvalidValue)
            << bad;
    }
}

TEST_F(HttpServerTest, StopEndsServingAndMayBeRepeated)
{
    // Proves that the server was answering, so that the failure after stop() means something.
    const auto before = client->Get("/api/v1/open");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    server->stop();
    // A client of its own, so that no earlier connection is involved. The two seconds bound the
    // wait if the connection attempt isn't refused at once.
    httplib::Client late("127.0.0.1", server->port());
    late.set_connection_timeout(std::chrono::seconds(2));
    EXPECT_FALSE(late.Get("/api/v1/open"));
    // The second call must simply return. The server's destructor still runs after it, in the
    // fixture's cleanup.
    server->stop();
}

TEST_F(HttpServerTest, LongestPathTheLibraryTakesIsMatched)
{
    // The catch-all pattern runs over every path: the longest request line must not exhaust a worker's stack.
    const std::string path = "/api/v1/" + std::string(8000, 'p');
    // The path has 8,008 characters and matches no route, so 404 is the right answer; a crash or a
    // dropped connection would fail the assertion before it.
    const auto result = client->Get(path.c_str(), bearer(adminToken));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    // A second request shows that the server kept running after the long one.
    const auto open = client->Get("/api/v1/open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
}

TEST_F(HttpServerTest, HandleLineNamesThePathAndNoToken)
{
    // The handler throws an exception that contains the caller's token, so the diagnostic text the
    // server logs would repeat it unless it were taken out.
    const auto result = post(failPath, R"({"kind":"token"})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Handle /api/v1/fail path")) << log.dump();
    // Searches all severities, so the token must be missing even from DEBUG, where full
    // diagnostics are otherwise kept.
    EXPECT_EQ(log.dump().find(adminToken), std::string::npos) << log.dump();
    EXPECT_EQ(result->body.find(adminToken), std::string::npos) << result->body;
}

TEST_F(HttpServerTest, ListeningLineFollowsTheBind)
{
    EXPECT_GT(server->port(), 0);
    // Contains the port read back from the server and not the configured 0, which can be known
    // only after the bind.
    EXPECT_TRUE(log.contains(SeverityLevel::INFO,
                             "Http server is listening on 127.0.0.1:" + std::to_string(server->port())))
        << log.dump();
}

TEST_F(HttpServerTest, BindFailureIsFatalAndReachesTheCaller)
{
    // The port held by the fixture's server, which guarantees the conflict.
    const int port = server->port();
    http::HttpServer second(http::ConnectionSettings{QStringLiteral("127.0.0.1"), port}, &authorize);
    // Has to exist before listen(), since a signal emitted before the spy is connected would be
    // missed.
    QSignalSpy failures(&second, &http::HttpServer::listenFailure);
    // Removes the first server's "listening on" line. Without this the check for zero such lines
    // below would fail.
    log.clear();
    try
    {
        second.listen();
        FAIL() << "a second server listened on a port in use";
    }
    catch (const exception::NetworkError& e)
    {
        ASSERT_NE(boost::get_error_info<exception::ValueInfo>(e), nullptr);
        // Host, port and the system's reason travel in the exception too, so the caller can report
        // the failure without reading the log.
        EXPECT_EQ(*boost::get_error_info<exception::ValueInfo>(e),
                  "Can't listen host: 127.0.0.1 port: " + std::to_string(port) + ": Address already in use");
    }
    // The address, the port and the system's reason, in one record.
    EXPECT_EQ(log.messages(SeverityLevel::FATAL),
              std::vector<std::string>{"Can't listen host: 127.0.0.1 port: " + std::to_string(port)
                                       + ": Address already in use"})
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Http server is listening on"), 0) << log.dump();
    // The signal is emitted once, with -1 as its argument, in addition to the exception.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front().front().toInt(), -1);

    // The first server is not disturbed.
    const auto result = client->Get("/api/v1/open");
    // A failed bind must not take the port away from the server that holds it.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(HttpServerTest, RoutesAddedWhileRequestsRun)
{
    // Shared between the test and its caller threads: stop ends their loops, and the counters
    // separate good answers from lost or wrong ones.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
    {
        // The port is copied into each thread; everything else is captured by reference, so the
        // threads must be joined before these locals go away.
        callers.emplace_back([&, port = server->port()] {
            httplib::Client caller("127.0.0.1", port);
            while (!stop.load())
            {
                // Keeps requests running on an existing route during every change of the route
                // table. A missing answer counts as wrong too.
                const auto result = caller.Get("/api/v1/echo?n=1", bearer(adminToken));
                (result && result->status == 200 ? answered : wrong)++;
            }
        });
    }
    // Also from within a handler, as the gateway adds a source's routes while answering.
    server->addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("add"), groups({"ADMIN"})},
                     http::HttpServer::JsonHandler([this](const QJsonObject& input) {
                         const QString path = input.value(QStringLiteral("path")).toString();
                         // Registers a route while the server is still busy with this request.
                         // That would deadlock if the server held a lock needed by addRoute while
                         // running a handler.
                         server->addRoute(HttpRoute{HttpMethod::GET, path, groups({"ADMIN"})},
                                          http::HttpServer::NoInputHandler(
                                              [path] { return QJsonObject{{QStringLiteral("path"), path}}; }));
                         return QJsonObject();
                     }));
    for (int i = 0; i < 40; ++i)
    {
        const QString path = QStringLiteral("added/%1").arg(i);
        // Even numbers are added directly from the test's thread, odd ones through the "add" route
        // on a server thread, so both ways mix with the running requests: 20 each.
        if (i % 2 == 0)
        {
            server->addRoute(HttpRoute{HttpMethod::GET, path, groups({"ADMIN"})},
                             http::HttpServer::NoInputHandler(
                                 [path] { return QJsonObject{{QStringLiteral("path"), path}}; }));
        }
        else
        {
            const auto added = post("/api/v1/add", QJsonDocument(QJsonObject{{QStringLiteral("path"), path}})
                                                       .toJson(QJsonDocument::Compact)
                                                       .toStdString());
            ASSERT_TRUE(added);
            ASSERT_EQ(added->status, 200) << added->body;
        }
        // Asked for right after it was added: a route must be reachable as soon as addRoute, or
        // the answer of "add", has returned.
        const auto result = client->Get(("/api/v1/" + path.toStdString()).c_str(), bearer(adminToken));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(parse(result->body).value(QStringLiteral("path")).toString(), path);
    }
    stop = true;
    for (auto& caller : callers)
    {
        caller.join();
    }
    // Without this check the test could pass with no request having run beside the changes.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Seven routes from SetUp and "add" make 8, and the loop adds 40.
    EXPECT_EQ(server->routes().size(), 8U + 40U);
}

TEST(HttpServerMount, ServesAFolderUnderAPrefix)
{
    // Created before the server so that it captures the lines written while mount points are
    // registered.
    testsupport::LogCapture log;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("source/stream")));
    QFile segment(folder.filePath(QStringLiteral("source/stream/segment00001.ts")));
    ASSERT_TRUE(segment.open(QIODevice::WriteOnly));
    segment.write("segment bytes");
    // Closing writes the buffered bytes to disk, so the server finds the complete file.
    segment.close();
    QFile plain(folder.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
    const std::string path = folder.path().toStdString();
    // Of these four only the first is accepted. The others fail on a folder that doesn't exist, a
    // file in place of a folder, and a prefix without a leading slash. A refusal is logged as
    // ERROR and doesn't throw.
    server.addMountPoint("/hls", path);
    server.addMountPoint("/missing", path + "/missing");
    server.addMountPoint("/file", path + "/plain.txt");
    server.addMountPoint("relative", path);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Registered mount point '/hls' for folder '" + path + "'"))
        << log.dump();
    for (const std::string& refused : {"Can't mount point '/missing' for folder '" + path + "/missing'",
                                       "Can't mount point '/file' for folder '" + path + "/plain.txt'",
                                       "Can't mount point 'relative' for folder '" + path + "'"})
    {
        EXPECT_TRUE(log.contains(SeverityLevel::ERROR, refused)) << log.dump();
    }
    server.listen();
    // Once serving, the library's mount list is left alone.
    server.addMountPoint("/late", path);
    // The refusal is visible only here and in the 404 below, as addMountPoint neither throws nor
    // has its result checked.
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't mount point '/late' for folder '" + path + "'"))
        << log.dump();

    httplib::Client client("127.0.0.1", server.port());
    const auto served = client.Get("/hls/source/stream/segment00001.ts");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "segment bytes");
    // plain.txt exists in the folder, so "/late/plain.txt" would be served if the late mount had
    // been accepted.
    for (const char* absent : {"/hls/source/stream/none.ts", "/missing/plain.txt", "/late/plain.txt"})
    {
        const auto result = client.Get(absent);
        ASSERT_TRUE(result) << absent;
        EXPECT_EQ(result->status, 404) << absent;
    }
}

// Only regular files reached without following a link are served: a link anywhere on the path, to a file or a
// folder inside the mount or outside it, is answered 404.
TEST(HttpServerMount, FollowsNoLink)
{
    QTemporaryDir folder;
    // Lies outside the mounted folder and can be reached only through the links made below.
    QTemporaryDir outside;
    ASSERT_TRUE(folder.isValid() && outside.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("source/stream")));
    ASSERT_TRUE(QDir(outside.path()).mkpath(QStringLiteral("stream")));
    for (const QString& name : {folder.filePath(QStringLiteral("source/stream/segment00001.ts")),
                                outside.filePath(QStringLiteral("secret")),
                                outside.filePath(QStringLiteral("stream/segment00001.ts"))})
    {
        // Declared inside the loop so that its destructor closes each file and writes the bytes
        // out before the server reads them.
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    const std::string base = folder.path().toStdString();
    const std::string other = outside.path().toStdString();
    // The four links cover a file outside the mount, a file inside it, a folder outside and a
    // folder inside. Links that stay inside are included to show that the target's place makes no
    // difference.
    ASSERT_EQ(::symlink((other + "/secret").c_str(), (base + "/passwd").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/source/stream/segment00001.ts").c_str(), (base + "/inside.ts").c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), (base + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/source").c_str(), (base + "/again").c_str()), 0);
    http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
    server.addMountPoint("/hls", base);
    server.listen();
    httplib::Client client("127.0.0.1", server.port());
    // The same file by its direct path is served, so the 404 answers below come from the links and
    // not from a broken mount.
    const auto served = client.Get("/hls/source/stream/segment00001.ts");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "bytes");
    // The last entry is a real folder and not a link; it gets 404 as well because only regular
    // files are served.
    for (const char* linked : {"/hls/passwd", "/hls/inside.ts", "/hls/linked/secret", "/hls/linked/stream/segment00001.ts",
                               "/hls/again/stream/segment00001.ts", "/hls/source"})
    {
        // HEAD is tried too, because its status and headers would otherwise tell that the target
        // exists.
        for (const char* method : {"GET", "HEAD"})
        {
            const auto result = std::string(method) == "GET" ? client.Get(linked) : client.Head(linked);
            ASSERT_TRUE(result) << method << " " << linked;
            EXPECT_EQ(result->status, 404) << method << " " << linked;
            EXPECT_TRUE(result->body.empty()) << method << " " << linked;
        }
    }
}

// What a Range asks of a served file of 10,000 bytes, and the answer: the ranges, or none for the whole file.
struct RangeCase
{
    // Used in the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // The value of the Range header, or null to send none.
    const char* range;
    int status;
    // First and last offset of each part, both included, as in the header itself. Empty for a
    // whole file and for 416.
    std::vector<std::pair<int, int>> parts;
};

std::ostream& operator<<(std::ostream& os, const RangeCase& c)
{
    return os << c.name;
}

// Serves one file of known content, an API route and a file type from a server of its own, with a
// new folder for each test.
class HttpServerRanges : public ::testing::TestWithParam<RangeCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Gives a, h, o, v, c and so on, repeating after 26 bytes. Neighbouring bytes differ, so a
        // part that starts or ends one byte off doesn't compare equal.
        for (int i = 0; i < 10000; ++i)
        {
            bytes.push_back(static_cast<char>('a' + (i * 7) % 26));
        }
        QFile segment(folder.filePath(QStringLiteral("segment00001.ts")));
        ASSERT_TRUE(segment.open(QIODevice::WriteOnly));
        segment.write(bytes.data(), static_cast<qint64>(bytes.size()));
        segment.close();
        // Has to come before listen(), as a mount point is refused once the server is serving.
        server.addMountPoint("/hls", folder.path().toStdString());
        server.addFileType("ts", "video/mp2t");
        // An API route beside the files, for ApiAnswersIgnoreRange to show that ranges are left to
        // files.
        server.addRoute(HttpRoute{HttpMethod::GET, QStringLiteral("open"), groups({"UNAUTHORIZED"})},
                        http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        server.listen();
    }

    // Declared before the server, so the server is gone before the folder and its file are
    // removed.
    QTemporaryDir folder;
    // A copy of the file's content, from which the expected parts are cut.
    std::string bytes;
    http::HttpServer server{http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr};
};

// Honoured on served files: one range, or a few ascending ones apart; no answer is larger than its file.
TEST_P(HttpServerRanges, OnAServedFile)
{
    const RangeCase& c = GetParam();
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers headers;
    if (c.range != nullptr)
    {
        headers.emplace("Range", c.range);
    }
    const auto result = client.Get("/hls/segment00001.ts", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // Counts the multipart headers as well, not just the file's bytes. This is what stops a short
    // request for many parts from producing a large answer.
    EXPECT_LE(result->body.size(), bytes.size());
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    if (c.status == 416)
    {
        // With no part to send, the header gives only the file's size, so that the client can ask
        // again correctly.
        EXPECT_EQ(result->get_header_value("Content-Range"), "bytes */10000");
        return;
    }
    // No parts means that the Range was absent or not honoured: the answer is the plain file with
    // its own type.
    if (c.parts.empty())
    {
        EXPECT_EQ(result->get_header_value("Content-Type"), "video/mp2t");
        EXPECT_EQ(result->body, bytes);
        return;
    }
    const auto rangeOf = [](const std::pair<int, int>& part) {
        return "bytes " + std::to_string(part.first) + "-" + std::to_string(part.second) + "/10000";
    };
    const auto partOf = [this](const std::pair<int, int>& part) {
        // Both ends are included, hence the + 1: the part 9995 to 9999 has 5 bytes.
        return bytes.substr(static_cast<std::size_t>(part.first), static_cast<std::size_t>(part.second - part.first + 1));
    };
    // A single part is sent as it is, with its range in the header; the multipart form is for two
    // or more.
    if (c.parts.size() == 1)
    {
        EXPECT_EQ(result->get_header_value("Content-Type"), "video/mp2t");
        EXPECT_EQ(result->get_header_value("Content-Range"), rangeOf(c.parts.front()));
        EXPECT_EQ(result->body, partOf(c.parts.front()));
        return;
    }
    const std::string type = result->get_header_value("Content-Type");
    const std::string marker = "boundary=";
    ASSERT_EQ(type.rfind("multipart/byteranges; " + marker, 0), 0U) << type;
    // The server chooses the boundary, so it is taken from the header and used to build the
    // expected body.
    const std::string boundary = type.substr(type.find(marker) + marker.size());
    std::string expected;
    for (const auto& part : c.parts)
    {
        // Each part repeats the file's type and its own range, for example "bytes 0-999/10000",
        // then a blank line and the bytes.
        expected += "--" + boundary + "\r\nContent-Type: video/mp2t\r\nContent-Range: " + rangeOf(part) + "\r\n\r\n"
                    + partOf(part) + "\r\n";
    }
    // The closing boundary ends with two further dashes. Comparing the complete body also shows
    // that the parts come in order with nothing between them.
    EXPECT_EQ(result->body, expected + "--" + boundary + "--\r\n");
}

// Offsets run from 0 to 9999. "bytes=-5" asks for the last five, 9995 to 9999, and an end of 20000
// is cut to 9999. Up to four ascending, separate parts are honoured and a fifth makes the answer
// whole. PartsLargerThanTheFile asks for 5,000 + 5,000 bytes, which with the part headers would
// exceed the file, so it is sent whole. Malformed or reversed ranges are ignored with 200, while
// well-formed ones that select nothing, such as one starting at 10000, get 416.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpServerRanges,
    ::testing::Values(RangeCase{"None", nullptr, 200, {}},
                      RangeCase{"One", "bytes=0-99", 206, {{0, 99}}},
                      RangeCase{"FromAnOffset", "bytes=9990-", 206, {{9990, 9999}}},
                      RangeCase{"Suffix", "bytes=-5", 206, {{9995, 9999}}},
                      RangeCase{"PastTheEnd", "bytes=9000-20000", 206, {{9000, 9999}}},
                      RangeCase{"Two", "bytes=0-999, 2000-2999", 206, {{0, 999}, {2000, 2999}}},
                      RangeCase{"Four", "bytes=0-9,100-199,1000-1099,5000-", 206,
                                {{0, 9}, {100, 199}, {1000, 1099}, {5000, 9999}}},
                      RangeCase{"Five", "bytes=0-9,100-199,1000-1099,2000-2099,5000-", 200, {}},
                      RangeCase{"RepeatedWhole", "bytes=0-,0-,0-", 200, {}},
                      RangeCase{"Overlapping", "bytes=0-99,50-149", 200, {}},
                      RangeCase{"Descending", "bytes=100-199,0-9", 200, {}},
                      RangeCase{"PartsLargerThanTheFile", "bytes=0-4999,5000-", 200, {}},
                      RangeCase{"Reversed", "bytes=99-0", 200, {}},
                      RangeCase{"NotANumber", "bytes=a-b", 200, {}},
                      RangeCase{"OtherUnit", "items=0-9", 200, {}},
                      RangeCase{"BeyondTheFile", "bytes=10000-", 416, {}},
                      RangeCase{"EmptySuffix", "bytes=-0", 416, {}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// The API's answers are whole, whatever Range says; the library would cut them or answer 416.
TEST_F(HttpServerRanges, ApiAnswersIgnoreRange)
{
    httplib::Client client("127.0.0.1", server.port());
    // A valid range, a repeated one and a malformed one. If ranges applied here, the first would
    // cut the 11-byte answer to two bytes.
    for (const char* range : {"bytes=0-1", "bytes=0-,0-", "bytes=x"})
    {
        const auto result = client.Get("/api/v1/open", httplib::Headers{{"Range", range}});
        ASSERT_TRUE(result) << range;
        EXPECT_EQ(result->status, 200) << range;
        EXPECT_EQ(result->body, R"({"ok":true})") << range;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

// A file's type comes from its own name; a NUL cannot give it another.
TEST_F(HttpServerRanges, FileTypeComesFromItsOwnName)
{
    httplib::Client client("127.0.0.1", server.port());
    // %00 decodes to a NUL. If the file system stopped reading the name there, the bytes of the
    // .ts file would go out with the type of the ending behind it.
    for (const char* path : {"/hls/segment00001.ts%00.html", "/hls/segment00001.ts%00.svg", "/hls/segment00001.ts%00.js"})
    {
        const auto result = client.Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 400) << path;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    // The same name with another ending is simply a different file, and it doesn't exist.
    const auto absent = client.Get("/hls/segment00001.html");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->status, 404);
    const auto traversal = client.Get("/hls/../hls/segment00001.ts");
    ASSERT_TRUE(traversal);
    // The path leads back to an existing file inside the mount, yet ".." must not be served. The
    // exact status is left open.
    EXPECT_NE(traversal->status, 200);
}

TEST(HttpServerWithoutAuthority, EveryRouteIsOpen)
{
    http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
    // The route asks for ADMIN, but with no authority given to the constructor the groups aren't
    // enforced.
    server.addRoute(HttpRoute{HttpMethod::POST, QStringLiteral("admin/only"), groups({"ADMIN"})},
                    [](const QJsonObject& input) { return input; });
    server.listen();
    httplib::Client client("127.0.0.1", server.port());
    const auto anonymous = client.Post("/api/v1/admin/only", R"({"a":1})", "application/json");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 200);
    // The raw text also shows that no "token" member is added when the request has none.
    EXPECT_EQ(anonymous->body, R"({"a":1})");
    // The header is not looked at for the check, but a bearer token still reaches the handler.
    const auto withToken = client.Post("/api/v1/admin/only", bearer("feed"), R"({"a":1})", "application/json");
    ASSERT_TRUE(withToken);
    EXPECT_EQ(withToken->status, 200);
    // "feed" is unknown to FakeAuthorize and would get 401 there. Here nothing validates the
    // token, so a handler on such a server receives whatever the client sent.
    EXPECT_EQ(parse(withToken->body), (QJsonObject{{QStringLiteral("a"), 1}, {QStringLiteral("token"), QStringLiteral("feed")}}));
}

TEST(HttpServerListen, DestroyedRightAfterListenStopsCleanly)
{
    // Each round destroys the server at once, while its serving may just be starting. Repeating it
    // 20 times makes a hang or crash in that short window more likely to show.
    for (int i = 0; i < 20; ++i)
    {
        http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
        server.listen();
        EXPECT_GT(server.port(), 0);
    }
    http::HttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
    server.listen();
    // A server that is already listening refuses a second listen() with an exception instead of
    // binding again.
    EXPECT_THROW(server.listen(), std::logic_error);
}

// An error number and the text errorToString gives for it.
struct ErrorTextCase
{
    int number;
    const char* text;
};

class HttpClientErrorText : public ::testing::TestWithParam<ErrorTextCase>
{
};

TEST_P(HttpClientErrorText, ByNumber)
{
    EXPECT_EQ(http::errorToString(GetParam().number), QString::fromUtf8(GetParam().text));
}

// Numbers 0 to 13 have entries of their own. 99 and -1 lie outside on either side and get "Unknown
// error", the same text as number 1, so any int may be passed.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientErrorText,
    ::testing::Values(ErrorTextCase{0, "No error"}, ErrorTextCase{1, "Unknown error"}, ErrorTextCase{2, "Connection error"},
                      ErrorTextCase{3, "Bind IP address error"}, ErrorTextCase{4, "Read error"},
                      ErrorTextCase{5, "Write error"}, ErrorTextCase{6, "Redirect count exceeded"},
                      ErrorTextCase{7, "Call cancelled"}, ErrorTextCase{8, "SSL connection error"},
                      ErrorTextCase{9, "SSL certificate loading error"},
                      ErrorTextCase{10, "SSL server verification error"},
                      ErrorTextCase{11, "Unsupported multipart boundary chars error"},
                      ErrorTextCase{12, "Compression error"}, ErrorTextCase{13, "Connection timeout error"},
                      ErrorTextCase{99, "Unknown error"}, ErrorTextCase{-1, "Unknown error"}));

// The library's own numbers for its errors are the table's.
TEST(HttpClientErrorTextLibrary, NumbersAreTheLibrarys)
{
    // The table above uses plain numbers and wouldn't notice if the library's enum were
    // renumbered. These two names tie it to the enum: ConnectionTimeout must give the text of 13
    // and Canceled that of 7.
    EXPECT_EQ(http::errorToString(static_cast<int>(httplib::Error::ConnectionTimeout)),
              QStringLiteral("Connection timeout error"));
    EXPECT_EQ(http::errorToString(static_cast<int>(httplib::Error::Canceled)), QStringLiteral("Call cancelled"));
}

} // namespace httpservertest
