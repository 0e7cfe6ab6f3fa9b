#include "httpconnector/AuthHttpServer.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace authhttpservertest {

using appkit::logger::SeverityLevel;

// Passwords in clear; the hashes of the real user file have tests of their own.
class FakeUsers : public http::AuthService
{
public:
    bool validate(const QString& user, const QString& password) override
    {
        if (failRead)
        {
            BOOST_THROW_EXCEPTION(exception::FileError());
        }
        const auto found = passwords.find(user);
        return found != passwords.end() && found->second == password;
    }

    std::map<QString, QString> passwords{{QStringLiteral("admin"), QStringLiteral("admin-pass")},
                                         {QStringLiteral("operator"), QStringLiteral("operator-pass")}};
    bool failRead = false;
};

std::string basic(const std::string& text)
{
    return "Basic " + QByteArray::fromStdString(text).toBase64().toStdString();
}

httplib::Headers authorization(const std::string& value)
{
    return {{"Authorization", value}};
}

QJsonObject parse(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

QString tokenText(const QJsonObject& answer, const char* member)
{
    return answer.value(QString::fromUtf8(member)).toObject().value(QStringLiteral("value")).toString();
}

class AuthHttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                        &storage, &storage);
        server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("admin/only"),
                                         http::Permissions{{QStringLiteral("ADMIN")}}},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) { return input; }));
        server->listen();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }

    httplib::Result login(const httplib::Headers& headers, const std::string& body = std::string(),
                          const char* contentType = "application/json")
    {
        return client->Post("/api/v1/login", headers, body, contentType);
    }

    // Nothing of a password or a token issued in the test reaches the log.
    void expectNoSecretLogged(const std::vector<std::string>& secrets) const
    {
        const std::string text = log.dump();
        for (const std::string& secret : secrets)
        {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " logged:\n" << text;
        }
    }

    testsupport::LogCapture log;
    QTemporaryDir folder;
    FakeUsers users;
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}}};
    zef::apigateway::AuthTokenStorage storage{&users, &groups, folder.filePath(QStringLiteral("qel-archive_auth.json"))};
    std::unique_ptr<http::AuthHttpServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(AuthHttpServerTest, BasicLoginAnswersTokenPairThatOpensTheUsersRoutes)
{
    const auto answer = login(authorization(basic("admin:admin-pass")));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(answer->body.find(' '), std::string::npos) << answer->body;
    const QJsonObject tokens = parse(answer->body);
    EXPECT_EQ(tokens.keys(), (QStringList{QStringLiteral("access_token"), QStringLiteral("refresh_token")}));
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    EXPECT_TRUE(hex.match(tokenText(tokens, "access_token")).hasMatch()) << answer->body;
    EXPECT_TRUE(hex.match(tokenText(tokens, "refresh_token")).hasMatch()) << answer->body;
    EXPECT_TRUE(tokens.value(QStringLiteral("access_token")).toObject().value(QStringLiteral("secs_from_epoch")).isDouble());
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Authentication request from 127.0.0.1:"), 1) << log.dump();

    const std::string access = tokenText(tokens, "access_token").toStdString();
    const auto allowed = client->Get("/api/v1/admin/only?x=1", authorization("Bearer " + access));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200) << allowed->body;

    const auto operatorAnswer = login(authorization(basic("operator:operator-pass")));
    ASSERT_TRUE(operatorAnswer);
    const std::string operatorAccess = tokenText(parse(operatorAnswer->body), "access_token").toStdString();
    const auto forbidden = client->Get("/api/v1/admin/only?x=1", authorization("Bearer " + operatorAccess));
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);
    EXPECT_EQ(forbidden->body, "Operation not permitted");

    const auto basicOnRoute = client->Get("/api/v1/admin/only?x=1", authorization(basic("admin:admin-pass")));
    ASSERT_TRUE(basicOnRoute);
    EXPECT_EQ(basicOnRoute->status, 406);
    EXPECT_EQ(basicOnRoute->body, "Auth type not supported");

    expectNoSecretLogged({"admin-pass", "operator-pass", access, operatorAccess,
                          tokenText(tokens, "refresh_token").toStdString()});
}

TEST_F(AuthHttpServerTest, RefreshTokenAsBearerAnswersNewAccessToken)
{
    const auto first = login(authorization(basic("operator:operator-pass")));
    ASSERT_TRUE(first);
    const QJsonObject issued = parse(first->body);
    const std::string refresh = tokenText(issued, "refresh_token").toStdString();

    const auto refreshed = login(authorization("Bearer " + refresh));
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    const QJsonObject renewed = parse(refreshed->body);
    EXPECT_EQ(tokenText(renewed, "refresh_token").toStdString(), refresh);
    EXPECT_NE(tokenText(renewed, "access_token"), tokenText(issued, "access_token"));
    EXPECT_EQ(renewed.value(QStringLiteral("refresh_token")), issued.value(QStringLiteral("refresh_token")));

    const auto unknown = login(authorization("Bearer 0000000000000000000000000000000000000000"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 406);
    EXPECT_EQ(unknown->body, "Internal server error");
    EXPECT_EQ(unknown->get_header_value("Content-Type"), "text/plain");
    expectNoSecretLogged({refresh, tokenText(renewed, "access_token").toStdString()});
}

struct LoginFailure
{
    const char* name;
    httplib::Headers headers;
    int status;
    const char* body;
};

std::ostream& operator<<(std::ostream& os, const LoginFailure& c)
{
    return os << c.name;
}

class AuthHttpServerRefusals : public AuthHttpServerTest, public ::testing::WithParamInterface<LoginFailure>
{
};

// One WARNING line per refusal and no ERROR; the answer is the message alone.
TEST_P(AuthHttpServerRefusals, AnswerStatusAndMessage)
{
    const LoginFailure& c = GetParam();
    const auto answer = login(c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain");
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings.front(), "Auth exception with code " + std::to_string(c.status) + ": " + c.body);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    expectNoSecretLogged({"admin-pass", "wrong-pass"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthHttpServerRefusals,
    ::testing::Values(LoginFailure{"NoHeader", {}, 401, "Authorization needed"},
                      LoginFailure{"LoneScheme", authorization("Basic"), 400, "Auth header not complete"},
                      LoginFailure{"OtherScheme", authorization("Digest abc"), 406, "Auth type not supported"},
                      LoginFailure{"NoColon", authorization(basic("admin")), 400, "Basic auth parameters not complete"},
                      LoginFailure{"EmptyPassword", authorization(basic("admin:")), 400,
                                   "Basic auth parameters not complete"},
                      LoginFailure{"EmptyLogin", authorization(basic(":admin-pass")), 400,
                                   "Basic auth parameters not complete"},
                      LoginFailure{"WrongPassword", authorization(basic("admin:wrong-pass")), 406,
                                   "Authentication failed"},
                      LoginFailure{"UnknownUser", authorization(basic("nobody:admin-pass")), 406,
                                   "Authentication failed"}),
    [](const ::testing::TestParamInfo<LoginFailure>& info) { return std::string(info.param.name); });

TEST_F(AuthHttpServerTest, UnreadableUserFileIsAnInternalError)
{
    users.failRead = true;
    const auto answer = login(authorization(basic("admin:admin-pass")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "Internal server error");
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "Auth exception with code 500: Internal server error"))
        << log.dump();
}

TEST_F(AuthHttpServerTest, LoginReadsOnlyTheHeader)
{
    const auto answer = login(authorization(basic("admin:admin-pass")), "not json {", "text/csv");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    // No JSON adapter on the login route: no "Handle" line.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Handle "), 0) << log.dump();

    const auto get = client->Get("/api/v1/login", authorization(basic("admin:admin-pass")));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
}

TEST_F(AuthHttpServerTest, LoginRouteIsRecordedFromConstruction)
{
    const auto routes = server->routes();
    const http::HttpRoute login = http::AuthHttpServer::loginRoute();
    ASSERT_EQ(routes.count(login), 1U);
    EXPECT_TRUE(routes.find(login)->permissions.unauthorized());
    EXPECT_THROW(server->addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("login"),
                                                  http::Permissions{{QStringLiteral("ADMIN")}}},
                                  http::HttpServer::NoInputHandler([] { return QJsonObject(); })),
                 exception::DuplicateEntity);
}

} // namespace authhttpservertest
