/*
 * Exercises the gateway end to end: HTTP requests go over loopback to a listening server whose
 * routes are registered through ApiGateway, with methods and groups taken from a JSON description.
 * The fixture logs in with Basic credentials, and the tests then call routes with the bearer
 * token. Sync handlers run and answer while the test thread is blocked in the client call; async
 * handlers are queued to the test thread, where the gateway lives, and run when it processes
 * events. Tests can therefore look at the state before a run and then wait for it with waitUntil.
 * Captured log records are checked too.
 */
#include "apigateway/ApiDescriptionJsonFile.h"
#include "apigateway/ApiGateway.h"
#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthHttpServer.h"

#include "json/JsonObject.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace apigatewaytest {

using appkit::logger::SeverityLevel;
using http::HttpMethod;

// Paths stand without the /api/v1/ prefix under which requests reach them. The fixture puts admin
// in ADMIN alone and operator in OPERATOR alone, so source/list tells the two apart,
// provider/find_tracks admits both and broadcast/seek takes only operator.
const char* const descriptionFile = R"({
    "provider/find_tracks": {"method": "POST", "permissions": {"groups": ["ADMIN", "OPERATOR"]}},
    "source/list": {"method": "GET", "permissions": {"groups": ["ADMIN"]}},
    "source/add": {"method": "POST", "permissions": {"groups": ["ADMIN"]}},
    "source/{id}/change_host": {"method": "PUT", "permissions": {"groups": ["ADMIN"]}},
    "get_version": {"method": "GET", "permissions": {"groups": ["UNAUTHORIZED"]}},
    "hls/playlist/generate": {"method": "GET", "permissions": {"groups": ["ADMIN", "OPERATOR"]}},
    "broadcast/play": {"method": "POST", "permissions": {"groups": ["ADMIN", "OPERATOR"]}},
    "broadcast/seek": {"method": "PUT", "permissions": {"groups": ["OPERATOR"]}}
})";

// Keeps the users in memory: a login succeeds only for a listed name with exactly its password,
// and an unknown name fails the same way as a wrong password.
class FakeUsers : public http::AuthService
{
public:
    bool validate(const QString& user, const QString& password) override
    {
        const auto found = passwords.find(user);
        return found != passwords.end() && found->second == password;
    }

    std::map<QString, QString> passwords{{QStringLiteral("admin"), QStringLiteral("admin-pass")},
                                         {QStringLiteral("operator"), QStringLiteral("operator-pass")}};
};

// Runs the calling thread's event loop until the condition holds, which is also what lets queued
// async handlers run, as the gateway lives on this thread. The condition is tested between rounds
// of events and once more after the deadline, so a late success still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    // WaitForMoreEvents blocks until some event arrives, so this timer supplies one near the
    // timeout when nothing else would wake the loop.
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

// Text that is not a JSON object gives an empty object, so later look-ups yield empty values and
// the test fails on a comparison.
QJsonObject parse(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

httplib::Headers bearer(const std::string& token)
{
    return {{"Authorization", "Bearer " + token}};
}

class ApiGatewayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const QString descriptionPath = folder.filePath(QStringLiteral("qel-archive-api.json"));
        QFile file(descriptionPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(descriptionFile);
        file.close();
        // Port 0 lets the system choose a free port, so port() is asked only after listen(), and
        // the client is made last. The one storage serves both as the authenticator for logins and
        // as the authorizer for tokens.
        auto owned = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                            &storage, &storage);
        // Kept before ownership moves into the gateway; the pointer is valid only as long as the
        // gateway lives.
        server = owned.get();
        server->listen();
        gateway = std::make_unique<zef::apigateway::ApiGateway>(
            std::move(owned), std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(descriptionPath));
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }

    // Logs in and returns the bare access token, empty when no answer came. A function with a
    // result cannot use ASSERT, so a missing answer is reported by EXPECT and then left by hand.
    std::string accessToken(const char* user, const char* password)
    {
        client->set_basic_auth(user, password);
        const auto answer = client->Post("/api/v1/login");
        // Cleared at once, so that later requests identify themselves only through the headers a
        // test passes; an anonymous call would otherwise go out with this user's password.
        client->set_basic_auth("", "");
        EXPECT_TRUE(answer);
        if (!answer)
        {
            return {};
        }
        EXPECT_EQ(answer->status, 200) << answer->body;
        return parse(answer->body)
            .value(QStringLiteral("access_token"))
            .toObject()
            .value(QStringLiteral("value"))
            .toString()
            .toStdString();
    }

    // Members are built in this order and destroyed in reverse. The storage takes pointers to
    // users and groups and a path in folder, so it must follow them; at the end the client and the
    // gateway with its server go first, before the storage the server points to.
    testsupport::LogCapture log;
    QTemporaryDir folder;
    FakeUsers users;
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}}};
    zef::apigateway::AuthTokenStorage storage{&users, &groups, folder.filePath(QStringLiteral("qel-archive_auth.json"))};
    http::AuthHttpServer* server = nullptr;
    std::unique_ptr<zef::apigateway::ApiGateway> gateway;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(ApiGatewayTest, SyncHandlerIsServedWithTheDescribedMethodAndGroups)
{
    gateway->registerSyncHandler(QStringLiteral("provider/find_tracks"),
                                 zef::apigateway::ApiGateway::JsonHandler([](const QJsonObject& request) {
                                     return QJsonObject{{QStringLiteral("total"),
                                                         json::fromObject<int>(request, QStringLiteral("count"))}};
                                 }));
    gateway->registerSyncHandler(QStringLiteral("source/list"), zef::apigateway::ApiGateway::NoInputHandler([] {
                                     return QJsonObject{{QStringLiteral("sources"), QJsonArray()}};
                                 }));
    // Plain lambdas pick their form by what they take and give.
    gateway->registerSyncHandler(QStringLiteral("get_version"), HttpMethod::GET, [] {
        return QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}};
    });
    // The query of a GET reaches the handler as a JSON object, so ?stream=main arrives as member
    // stream with value main. A handler that returns text rather than an object is answered as
    // text/plain.
    gateway->registerSyncHandler(QStringLiteral("hls/playlist/generate"), [](const QJsonObject& request) {
        return "#EXTM3U stream " + request.value(QStringLiteral("stream")).toString().toStdString();
    });
    const std::string operatorToken = accessToken("operator", "operator-pass");
    const std::string adminToken = accessToken("admin", "admin-pass");

    const auto found = client->Post("/api/v1/provider/find_tracks", bearer(operatorToken), R"({"count":3})",
                                    "application/json");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->body, R"({"total":3})");
    // Reading the input fails: the client is told where.
    const auto unread = client->Post("/api/v1/provider/find_tracks", bearer(operatorToken), R"({"count":"3"})",
                                     "application/json");
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->status, 400);
    EXPECT_EQ(unread->body, "count: Expected QJsonValue::Double, got QJsonValue::String");
    // The path is registered as POST only, so GET finds no route and gets 404, although the token
    // would be good for it.
    const auto otherMethod = client->Get("/api/v1/provider/find_tracks?count=3", bearer(operatorToken));
    ASSERT_TRUE(otherMethod);
    EXPECT_EQ(otherMethod->status, 404);

    const auto forbidden = client->Get("/api/v1/source/list", bearer(operatorToken));
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);
    EXPECT_EQ(forbidden->body, "Operation not permitted");
    const auto anonymous = client->Get("/api/v1/source/list");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    const auto listed = client->Get("/api/v1/source/list", bearer(adminToken));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(listed->body, R"({"sources":[]})");

    // No token is sent: the group UNAUTHORIZED opens this route to callers who have not logged in.
    const auto version = client->Get("/api/v1/get_version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->body, R"({"version":"1.0.0"})");

    const auto playlist = client->Get("/api/v1/hls/playlist/generate?stream=main", bearer(adminToken));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    EXPECT_EQ(playlist->body, "#EXTM3U stream main");
    EXPECT_EQ(playlist->get_header_value("Content-Type"), "text/plain");
}

TEST_F(ApiGatewayTest, UndescribedPathRegistersNothing)
{
    const auto before = server->routes();
    const zef::apigateway::ApiGateway::JsonHandler handler = [](const QJsonObject&) { return QJsonObject(); };
    const zef::apigateway::ApiGateway::AsyncHandler async = [](const QJsonObject&) {};
    // Gives the path named by the exception, or one of two marks that equal no path used here: one
    // for an exception without a path, the other for a call that went through.
    const auto pathOf = [](const std::function<void()>& call) -> std::string {
        try
        {
            call();
        }
        catch (const exception::InvalidValue& e)
        {
            const std::string* path = boost::get_error_info<exception::ExceptionInfo>(e);
            return path != nullptr ? *path : "<none>";
        }
        return "<registered>";
    };
    // Two ways to miss: provider/unknown and broadcast/stop are not described at all, while
    // source/list is described as GET and broadcast/seek as PUT, so asking for POST is refused.
    EXPECT_EQ(pathOf([&] { gateway->registerSyncHandler(QStringLiteral("provider/unknown"), handler); }),
              "provider/unknown");
    EXPECT_EQ(pathOf([&] { gateway->registerSyncHandler(QStringLiteral("source/list"), HttpMethod::POST, handler); }),
              "source/list");
    EXPECT_EQ(pathOf([&] { gateway->registerAsyncHandler(QStringLiteral("broadcast/stop"), async); }),
              "broadcast/stop");
    EXPECT_EQ(pathOf([&] { gateway->registerAsyncHandler(QStringLiteral("broadcast/seek"), HttpMethod::POST, async); }),
              "broadcast/seek");
    EXPECT_EQ(server->routes().size(), before.size());
}

TEST_F(ApiGatewayTest, TemplateRouteRegisteredFromWithinARequest)
{
    // As the archive adds a source's routes while answering the request that adds it.
    gateway->registerSyncHandler(
        QStringLiteral("source/add"), zef::apigateway::ApiGateway::JsonHandler([this](const QJsonObject& request) {
            const QString id = request.value(QStringLiteral("id")).toString();
            // Runs on a server thread, since the test thread is blocked in its Post, so the routes
            // change while the server is working. For id b2 the path source/b2/change_host fits
            // source/{id}/change_host and takes PUT and ADMIN from it. The inner handler copies
            // id, because it outlives this request.
            gateway->registerSyncHandler(QStringLiteral("source/%1/change_host").arg(id),
                                         zef::apigateway::ApiGateway::JsonHandler([id](const QJsonObject& change) {
                                             return QJsonObject{{QStringLiteral("id"), id},
                                                                {QStringLiteral("host"),
                                                                 change.value(QStringLiteral("host"))}};
                                         }));
            return QJsonObject{{QStringLiteral("id"), id}};
        }));
    const std::string token = accessToken("admin", "admin-pass");
    // Two sources, so that the later change to b2 shows that each route answers with its own id.
    for (const char* id : {"a1", "b2"})
    {
        const auto added = client->Post("/api/v1/source/add", bearer(token), compact({{"id", id}}), "application/json");
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 200) << added->body;
    }
    const auto changed = client->Put("/api/v1/source/b2/change_host", bearer(token), R"({"host":"10.0.0.9"})",
                                     "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(parse(changed->body), (QJsonObject{{"id", "b2"}, {"host", "10.0.0.9"}}));
    // Adding a1 again registers a path that is already served, which fails inside the outer
    // handler; the client sees only a general 500 and not the reason.
    const auto again = client->Post("/api/v1/source/add", bearer(token), R"({"id":"a1"})", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 500);
    EXPECT_EQ(again->body, "Internal server error");
    // c3 fits the template in the description, but no route was registered for it: a description
    // alone serves nothing.
    const auto unknown = client->Put("/api/v1/source/c3/change_host", bearer(token), "{}", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // An id from the client stays on one log line.
    const auto odd = client->Post("/api/v1/source/add", bearer(token), R"({"id":"d4\nINFO forged"})",
                                  "application/json");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, 200);
    for (const std::string& message : log.messages(SeverityLevel::DEBUG))
    {
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // In the raw string of the request, \n is a JSON escape, so the decoded id holds a real line
    // feed; the log shows it as the four characters \x0a.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Registered route PUT /api/v1/source/d4\\x0aINFO forged/change_host"),
              1)
        << log.dump();
}

TEST_F(ApiGatewayTest, PatternRouteTakesTheDescribedMethodAndGroupsAndHandsOnTheSegment)
{
    // One registration serves any id: the segment that fills {id} comes as the first argument,
    // here b2, and the request's JSON as the second.
    gateway->registerSyncPatternHandler(QStringLiteral("source/{id}/change_host"),
                                        [](const QString& id, const QJsonObject& request) {
                                            return QJsonObject{{QStringLiteral("id"), id},
                                                               {QStringLiteral("host"),
                                                                request.value(QStringLiteral("host"))}};
                                        });
    const std::string adminToken = accessToken("admin", "admin-pass");
    const std::string operatorToken = accessToken("operator", "operator-pass");
    const auto changed =
        client->Put("/api/v1/source/b2/change_host", bearer(adminToken), R"({"host":"10.0.0.9"})", "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    // QJsonObject keeps its keys sorted, so host comes before id although the handler lists id
    // first.
    EXPECT_EQ(changed->body, R"({"host":"10.0.0.9","id":"b2"})");
    const auto posted =
        client->Post("/api/v1/source/b2/change_host", bearer(adminToken), R"({"host":"10.0.0.9"})", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404);
    const auto forbidden = client->Put("/api/v1/source/b2/change_host", bearer(operatorToken), "{}", "application/json");
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);
    // The template itself must be described; source/{id}/rename is not, so registering it throws.
    EXPECT_THROW(gateway->registerSyncPatternHandler(QStringLiteral("source/{id}/rename"),
                                                     [](const QString&, const QJsonObject&) { return QJsonObject(); }),
                 exception::InvalidValue);
}

TEST_F(ApiGatewayTest, AsyncHandlerRunsAfterTheAnswerOnTheGatewaysThread)
{
    // These need no lock: the handler runs on this thread, and only while waitUntil processes
    // events.
    std::vector<QJsonObject> received;
    QThread* ranOn = nullptr;
    gateway->registerAsyncHandler(QStringLiteral("broadcast/play"), [&](const QJsonObject& request) {
        ranOn = QThread::currentThread();
        received.push_back(request);
    });
    const std::string token = accessToken("operator", "operator-pass");
    const auto answer = client->Post("/api/v1/broadcast/play", bearer(token),
                                     R"({"device_id":"d1","credentials":{"login":"x","password":"secret-pass"}})",
                                     "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The client gets this empty object before the handler has run, so the status tells nothing
    // about how the run ends.
    EXPECT_EQ(answer->body, "{}");
    // This thread is the gateway's and has not run its events since.
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(ranOn, QThread::currentThread());
    // The gateway adds the caller's access token to the request as member token, beside the
    // members the client sent.
    EXPECT_EQ(received.front().value(QStringLiteral("token")).toString().toStdString(), token);
    EXPECT_EQ(received.front().value(QStringLiteral("device_id")), QStringLiteral("d1"));

    const auto debug = log.messages(SeverityLevel::DEBUG);
    const auto record = std::find_if(debug.begin(), debug.end(), [](const std::string& message) {
        return message.rfind("ApiGateway path: broadcast/play json: ", 0) == 0;
    });
    ASSERT_NE(record, debug.end()) << log.dump();
    // The client's request on one line.
    EXPECT_NE(record->find("\"device_id\":\"d1\""), std::string::npos) << *record;
    EXPECT_EQ(record->find('\n'), std::string::npos) << *record;
    // The handler did get a token member, yet the record must not show one; the last two checks
    // extend this to the token's text and the nested password in the whole log dump.
    EXPECT_EQ(record->find("\"token\""), std::string::npos) << *record;
    const std::string text = log.dump();
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-pass"), std::string::npos) << text;
}

TEST_F(ApiGatewayTest, FailingAsyncHandlerIsLoggedAndTheNextRequestRuns)
{
    int runs = 0;
    gateway->registerAsyncHandler(QStringLiteral("broadcast/seek"), HttpMethod::PUT, [&](const QJsonObject& request) {
        ++runs;
        if (request.value(QStringLiteral("fail")).toBool())
        {
            throw std::runtime_error("seek beyond the end");
        }
    });
    const std::string token = accessToken("operator", "operator-pass");
    const auto failing = client->Put("/api/v1/broadcast/seek", bearer(token), R"({"fail":true})", "application/json");
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, 200);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Async handler run failed: broadcast/seek - seek beyond the end"))
        << log.dump();

    const auto next = client->Put("/api/v1/broadcast/seek", bearer(token), R"({"fail":false})", "application/json");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    ASSERT_TRUE(waitUntil([&] { return runs == 2; }));
    // Still one error after two runs: the exception of the first neither escaped into the event
    // loop nor stopped the second.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Async handler run failed"), 1) << log.dump();
}

// The system's exceptions say where they were thrown, a source path: only at DEBUG.
TEST_F(ApiGatewayTest, FailureOfTheSystemsExceptionIsOneLineWithoutItsThrowLocation)
{
    bool ran = false;
    gateway->registerAsyncHandler(QStringLiteral("broadcast/seek"), HttpMethod::PUT, [&](const QJsonObject&) {
        ran = true;
        // BOOST_THROW_EXCEPTION attaches function, file and line to the exception, and the key
        // carries a line feed followed by text that looks like a log record of its own.
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo("source\n[FATAL] forged"));
    });
    const std::string token = accessToken("operator", "operator-pass");
    const auto answer = client->Put("/api/v1/broadcast/seek", bearer(token), R"({"fail":true})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The flag turns true before the throw, so it alone would not show that the failure has been
    // logged; the debug record does.
    ASSERT_TRUE(waitUntil([&] { return ran && log.count(SeverityLevel::DEBUG, "Async handler failure of ") == 1; }));
    // The ERROR record names the exception's type, where the std::runtime_error of the test above
    // gave its text; the details are looked for at DEBUG.
    EXPECT_TRUE(
        log.contains(SeverityLevel::ERROR, "Async handler run failed: broadcast/seek - exception::MissingEntity"))
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Throw in function"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "source\\x0a[FATAL] forged"), 1) << log.dump();
    for (const testsupport::LogRecord& record : log.records())
    {
        EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
    }
}

TEST_F(ApiGatewayTest, SecondAsyncRegistrationOfAServedPathKeepsTheFirst)
{
    int first = 0;
    int second = 0;
    gateway->registerAsyncHandler(QStringLiteral("broadcast/play"), [&](const QJsonObject&) { ++first; });
    EXPECT_THROW(gateway->registerAsyncHandler(QStringLiteral("broadcast/play"), [&](const QJsonObject&) { ++second; }),
                 exception::DuplicateEntity);
    // Called directly, this runs the handler before returning, with no event loop involved, so the
    // counters can be read at once. The refused registration left the first handler in place, so
    // only its counter moves.
    gateway->runAsyncHandler(QStringLiteral("broadcast/play"), QJsonObject());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(ApiGatewayTest, RunningAnUnknownAsyncHandlerLogsIt)
{
    // Neither call may throw: an unknown path ends in an ERROR record, and the form with a method
    // adds that method to it.
    gateway->runAsyncHandler(QStringLiteral("broadcast/none"), QJsonObject());
    gateway->runAsyncHandlerWithMethod(QStringLiteral("broadcast/none"), HttpMethod::PUT, QJsonObject());
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Async handler not found: broadcast/none")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Async handler not found: broadcast/none, for method: PUT"))
        << log.dump();
}

TEST_F(ApiGatewayTest, DestroyedWithQueuedRunsDropsThem)
{
    int runs = 0;
    gateway->registerAsyncHandler(QStringLiteral("broadcast/play"), [&](const QJsonObject&) { ++runs; });
    const std::string token = accessToken("admin", "admin-pass");
    const auto answer = client->Post("/api/v1/broadcast/play", bearer(token), "{}", "application/json");
    ASSERT_TRUE(answer);
    // The answer has arrived, but this thread has processed no events since, so the run is still
    // waiting. Destroying the gateway must discard it, or processEvents below would call the
    // handler after its gateway is gone. The server goes too, so its raw pointer must not be used
    // from here on.
    gateway.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

// Runs curl and gives its standard output; the test fails when curl cannot be run.
std::string curl(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("curl"));
    EXPECT_FALSE(program.isEmpty()) << "curl is needed for this test";
    // EXPECT records the failure but goes on, so an empty program name has to be turned back here.
    if (program.isEmpty())
    {
        return {};
    }
    QProcess process;
    // The arguments go to curl as a list without a shell, so the JSON quotes need no shell
    // escaping. --silent drops the progress meter while --show-error keeps the error text that the
    // exit code check prints.
    process.start(program, QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error")} + arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << process.errorString().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

// Another HTTP client than the library's own: curl logs in and calls a method, keep-alive and all.
TEST_F(ApiGatewayTest, CurlLogsInAndCallsAMethod)
{
    gateway->registerSyncHandler(QStringLiteral("provider/find_tracks"),
                                 zef::apigateway::ApiGateway::JsonHandler([](const QJsonObject& request) {
                                     return QJsonObject{{QStringLiteral("total"),
                                                         json::fromObject<int>(request, QStringLiteral("count"))}};
                                 }));
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(server->port());
    const QJsonObject tokens = parse(curl({QStringLiteral("--user"), QStringLiteral("operator:operator-pass"),
                                           QStringLiteral("--request"), QStringLiteral("POST"),
                                           base + QStringLiteral("login")}));
    const QString access =
        tokens.value(QStringLiteral("access_token")).toObject().value(QStringLiteral("value")).toString();
    // Stops here on a failed login: an unreadable answer gives an empty token, and the calls below
    // would only repeat the fault.
    ASSERT_EQ(access.size(), 40) << compact(tokens);

    // --data makes each request a POST. --next starts a fresh set of options within the same curl
    // run, so the Authorization header is not carried over to the second request, whose body goes
    // to /dev/null and whose status is written out. Standard output is thus {"total":7} directly
    // followed by 401, and the one process can reuse its connection for both.
    const std::string found =
        curl({QStringLiteral("--header"), QStringLiteral("Authorization: Bearer ") + access, QStringLiteral("--header"),
              QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"), QStringLiteral("{\"count\":7}"),
              base + QStringLiteral("provider/find_tracks"), QStringLiteral("--next"), QStringLiteral("--header"),
              QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"), QStringLiteral("{\"count\":7}"),
              QStringLiteral("--write-out"), QStringLiteral("%{http_code}"), QStringLiteral("--output"),
              QStringLiteral("/dev/null"), base + QStringLiteral("provider/find_tracks")});
    // The first answer, then the status of the second request, which has no token.
    EXPECT_EQ(found, R"({"total":7})"
                     "401");
}

} // namespace apigatewaytest
