#include "httpconnector/AuthHttpServer.h"

#include "RawHttpClient.h"
#include "UserFileWriter.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "json/JsonUtilities.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_EQ(warnings.front(), "Request refused: POST /api/v1/login " + std::to_string(c.status) + " " + c.body);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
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
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1U) << log.dump();
    EXPECT_EQ(errors.front().rfind("Request failed: POST /api/v1/login 500 Internal server error (", 0), 0U)
        << errors.front();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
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

// "user:APR1 hash" lines.
QByteArray userFileWith(const std::vector<std::pair<const char*, const char*>>& users)
{
    QByteArray text;
    for (const auto& [user, password] : users)
    {
        const QByteArray name(user);
        text += name + ":" + http::HtpasswdAuthStorage::apr1Md5(password, "$apr1$" + name.left(8) + "$") + "\n";
    }
    return text;
}

// The service's own pieces over a real user file: the file storage, the token storage, the server.
class AuthUserFileTest : public ::testing::Test
{
protected:
    // What a login answers, read off the socket.
    struct Answer
    {
        int status = 0;
        std::string retryAfter;
        std::string body;
    };

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(file.write(userFileWith({{"admin", "admin-pass"}, {"operator", "operator-pass"}})));
        userFile.setHashObserver([this](const QByteArray&) { ++hashes; });
        start();
    }

    // A new token storage and server over the same files, as after a restart.
    void start()
    {
        server.reset();
        storage = std::make_unique<zef::apigateway::AuthTokenStorage>(&userFile, &groups, cachePath());
        server = std::make_unique<http::AuthHttpServer>(
            http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, storage.get(), storage.get(),
            [this] { return brakeTime.load(); });
        server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("any/user"),
                                         http::Permissions{{QStringLiteral("ADMIN"), QStringLiteral("OPERATOR")}}},
                         http::HttpServer::JsonHandler([](const QJsonObject& input) { return input; }));
        server->listen();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }

    QString cachePath() const
    {
        return folder.filePath(QStringLiteral("qel-archive_auth.json"));
    }

    bool cached(const char* user) const
    {
        return json::fromFile(cachePath()).value("users").toObject().contains(QString::fromUtf8(user));
    }

    // One login over a socket bound to a local address of choice, which cpp-httplib's client cannot take.
    Answer loginFrom(const char* address, const std::string& authorization) const
    {
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(QString::fromLatin1(address))))
        {
            ADD_FAILURE() << "cannot bind " << address;
            return {};
        }
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), static_cast<quint16>(server->port()));
        if (!socket.waitForConnected(5000))
        {
            ADD_FAILURE() << "cannot connect from " << address;
            return {};
        }
        socket.write(QByteArray::fromStdString("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                                               + authorization
                                               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        QByteArray reply;
        while (socket.waitForReadyRead(5000))
        {
            reply += socket.readAll();
        }
        reply += socket.readAll();
        const int headEnd = reply.indexOf("\r\n\r\n");
        if (!reply.startsWith("HTTP/1.1 ") || headEnd < 0)
        {
            ADD_FAILURE() << "not an HTTP answer: " << reply.toStdString();
            return {};
        }
        Answer answer;
        answer.status = reply.mid(9, 3).toInt();
        answer.body = reply.mid(headEnd + 4).toStdString();
        for (const QByteArray& line : reply.left(headEnd).split('\n'))
        {
            if (line.toLower().startsWith("retry-after:"))
            {
                answer.retryAfter = line.mid(12).trimmed().toStdString();
            }
        }
        return answer;
    }

    QJsonObject loginAs(const char* credentials) const
    {
        const auto answer = client->Post("/api/v1/login", authorization(basic(credentials)), "", "text/plain");
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer ? answer->status : 0, 200) << (answer ? answer->body : std::string());
        return answer ? parse(answer->body) : QJsonObject();
    }

    httplib::Result call(const QJsonObject& tokens) const
    {
        return client->Get("/api/v1/any/user?x=1",
                           authorization("Bearer " + tokenText(tokens, "access_token").toStdString()));
    }

    httplib::Result refresh(const QJsonObject& tokens) const
    {
        return client->Post("/api/v1/login", authorization("Bearer " + tokenText(tokens, "refresh_token").toStdString()),
                            "", "text/plain");
    }

    // The admin's pair is refused, the refresh token as not valid, and no longer cached.
    void expectAdminPairEnded(const QJsonObject& admin) const
    {
        const auto refreshed = refresh(admin);
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->status, 401);
        EXPECT_EQ(refreshed->body, "Token is not valid");
        const auto refused = call(admin);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        EXPECT_NE(refused->body.find("Token is not valid"), std::string::npos) << refused->body;
        EXPECT_FALSE(cached("admin"));
    }

    void expectNoSecret() const
    {
        const std::string text = log.dump();
        for (const char* secret : {"admin-pass", "operator-pass", "wrong-pass", "new-pass"})
        {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " logged:\n" << text;
        }
    }

    void passMinutes(int minutes)
    {
        brakeTime = brakeTime.load() + std::chrono::minutes(minutes);
    }

    testsupport::LogCapture log;
    QTemporaryDir folder;
    userfilewriter::UserFileWriter file{folder.filePath(QStringLiteral("qel-archive-passwd.conf"))};
    // Looked at on every check, so that a test needs not wait out the second of the service.
    http::HtpasswdAuthStorage userFile{file.path(), std::chrono::milliseconds(0)};
    std::atomic<int> hashes{0};
    std::atomic<http::SteadyTime> brakeTime{http::SteadyTime(std::chrono::hours(100))};
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}}};
    std::unique_ptr<zef::apigateway::AuthTokenStorage> storage;
    std::unique_ptr<http::AuthHttpServer> server;
    std::unique_ptr<httplib::Client> client;
};

struct FileChange
{
    const char* name;
    QByteArray (*file)();
};

std::ostream& operator<<(std::ostream& os, const FileChange& c)
{
    return os << c.name;
}

class UserFileChange : public AuthUserFileTest, public ::testing::WithParamInterface<FileChange>
{
};

TEST_P(UserFileChange, EndsTheAdminsAccessAndRefreshTokens)
{
    const QJsonObject admin = loginAs("admin:admin-pass");
    const QJsonObject other = loginAs("operator:operator-pass");
    const auto before = call(admin);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 200) << before->body;
    ASSERT_TRUE(file.write(GetParam().file()));

    ASSERT_NO_FATAL_FAILURE(expectAdminPairEnded(admin));

    const auto others = call(other);
    ASSERT_TRUE(others);
    EXPECT_EQ(others->status, 200) << others->body;
    EXPECT_TRUE(cached("operator"));
    expectNoSecret();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserFileChange,
    ::testing::Values(FileChange{"AdminRemoved", [] { return userFileWith({{"operator", "operator-pass"}}); }},
                      FileChange{"AdminPasswordChanged",
                                 [] {
                                     return userFileWith(
                                         {{"admin", "new-pass"}, {"operator", "operator-pass"}});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthUserFileTest, ChangedPasswordEndsOldTokensAlsoAfterARestart)
{
    const QJsonObject old = loginAs("admin:admin-pass");
    server.reset();
    storage.reset();
    ASSERT_TRUE(file.write(userFileWith({{"admin", "new-pass"}, {"operator", "operator-pass"}})));
    start();

    ASSERT_NO_FATAL_FAILURE(expectAdminPairEnded(old));

    const QJsonObject renewed = loginAs("admin:new-pass");
    const auto allowed = call(renewed);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200) << allowed->body;
    EXPECT_TRUE(cached("admin"));
    // The cache records a digest of what the pair was issued against, never the hash itself.
    QFile cache(cachePath());
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const QByteArray text = cache.readAll();
    EXPECT_FALSE(text.contains(http::HtpasswdAuthStorage::apr1Md5("new-pass", "$apr1$admin$").mid(12))) << text.toStdString();
}

// A crowd of addresses guessing one name: each guessing address is held after its own five failures, while the
// rightful user from an address that never failed is checked as usual and let in, during the guessing and after.
TEST_F(AuthUserFileTest, ACrowdGuessingANameNeverKeepsItsUserOut)
{
    constexpr int crowd = 6;
    const auto guesser = [](int i) { return "127.0.2." + std::to_string(i + 1); };
    for (int round = 0; round <= http::LoginBrake::maxFailures; ++round)
    {
        for (int i = 0; i < crowd; ++i)
        {
            const Answer guess = loginFrom(guesser(i).c_str(), basic("operator:wrong-pass"));
            EXPECT_EQ(guess.status, round < http::LoginBrake::maxFailures ? 406 : 429) << guesser(i) << " " << round;
        }
        const Answer rightful = loginFrom("127.0.0.1", basic("operator:operator-pass"));
        EXPECT_EQ(rightful.status, 200) << "round " << round << ": " << rightful.body;
    }
    // Each guessing address got its five checks, no more.
    EXPECT_EQ(hashes.load(), crowd * http::LoginBrake::maxFailures + http::LoginBrake::maxFailures + 1);
    const Answer held = loginFrom(guesser(0).c_str(), basic("operator:operator-pass"));
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.retryAfter, "60");
    EXPECT_EQ(held.body, "Too many failed logins");
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins from 127.0.2."), crowd) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins as operator from 127.0.2.1 refused for 60 s"), 1)
        << log.dump();
    // A new address is checked as usual, for the guessed name too.
    EXPECT_EQ(loginFrom("127.0.0.2", basic("operator:operator-pass")).status, 200);
    EXPECT_EQ(loginFrom("127.0.0.3", basic("operator:wrong-pass")).status, 406);
    passMinutes(1);
    EXPECT_EQ(loginFrom(guesser(0).c_str(), basic("operator:operator-pass")).status, 200);
    expectNoSecret();
}

// Five wrong passwords from one address, each for another name that stays below the bound itself.
TEST_F(AuthUserFileTest, BrakeHoldsOneAddressNotOthers)
{
    for (const char* user : {"admin", "operator", "nobody", "admin", "operator"})
    {
        EXPECT_EQ(loginFrom("127.0.0.2", basic(std::string(user) + ":wrong-pass")).status, 406);
    }
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins from 127.0.0.2 refused for 60 s"), 1)
        << log.dump();
    const Answer held = loginFrom("127.0.0.2", basic("operator:operator-pass"));
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.retryAfter, "60");
    EXPECT_EQ(loginFrom("127.0.0.1", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(loginFrom("127.0.0.1", basic("operator:operator-pass")).status, 200);
    passMinutes(1);
    EXPECT_EQ(loginFrom("127.0.0.2", basic("operator:operator-pass")).status, 200);
    expectNoSecret();
}

// Failures count within a minute of each other; a right password forgets the user's.
TEST_F(AuthUserFileTest, BrakeCountsOnlyTheLastMinute)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(loginFrom(i % 2 ? "127.0.0.1" : "127.0.0.2", basic("admin:wrong-pass")).status, 406);
    }
    passMinutes(1);
    EXPECT_EQ(loginFrom("127.0.0.1", basic("admin:wrong-pass")).status, 406);
    EXPECT_EQ(loginFrom("127.0.0.1", basic("admin:admin-pass")).status, 200);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(loginFrom(i % 2 ? "127.0.0.1" : "127.0.0.2", basic("admin:wrong-pass")).status, 406);
    }
    EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: "), 0) << log.dump();
}

struct Burst
{
    const char* name;
    // The address and the name of the i-th try.
    std::string (*address)(int);
    std::string (*user)(int);
    // The password checks the burst gets: the brake's bound for what one address tries, every try for a crowd.
    int checks;
    // Locks told at WARNING.
    int warnings;
    // A rightful login, and its answer after the burst; once the minute has passed it is let in.
    const char* addressAfter;
    const char* credentialsAfter;
    int statusAfter;
};

std::ostream& operator<<(std::ostream& os, const Burst& c)
{
    return os << c.name;
}

class LoginBurst : public AuthUserFileTest, public ::testing::WithParamInterface<Burst>
{
};

// Wrong logins that all arrive at once get no more password checks than the brake allows: each check is
// held until every other try is either being checked too or answered, so that the checks overlap. A crowd
// guessing one name is bounded per address, never for the name.
TEST_P(LoginBurst, GetsNoMoreChecksThanTheBrakeAllows)
{
    constexpr int tries = 16;
    std::mutex mutex;
    std::condition_variable changed;
    int checking = 0;
    int answered = 0;
    userFile.setHashObserver([&](const QByteArray&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++hashes;
        ++checking;
        changed.notify_all();
        // At most the brake's bound of checks can run at once; the other tries wait for theirs to end.
        changed.wait_for(lock, std::chrono::seconds(10),
                         [&] { return checking + answered >= tries || checking >= http::LoginBrake::maxFailures; });
    });
    std::vector<Answer> answers(tries);
    std::vector<std::thread> threads;
    for (int i = 0; i < tries; ++i)
    {
        threads.emplace_back([&, i] {
            answers[i] = loginFrom(GetParam().address(i).c_str(), basic(GetParam().user(i) + ":wrong-pass"));
            const std::lock_guard<std::mutex> lock(mutex);
            ++answered;
            changed.notify_all();
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    userFile.setHashObserver([this](const QByteArray&) { ++hashes; });

    const int checks = GetParam().checks;
    EXPECT_EQ(hashes.load(), checks);
    std::map<int, int> statuses;
    for (const Answer& answer : answers)
    {
        ++statuses[answer.status];
    }
    std::map<int, int> expected{{406, checks}};
    if (checks < tries)
    {
        expected[429] = tries - checks;
    }
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: "), GetParam().warnings) << log.dump();

    EXPECT_EQ(loginFrom(GetParam().addressAfter, basic(GetParam().credentialsAfter)).status, GetParam().statusAfter);
    passMinutes(1);
    EXPECT_EQ(loginFrom(GetParam().addressAfter, basic(GetParam().credentialsAfter)).status, 200);
    expectNoSecret();
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, LoginBurst,
    ::testing::Values(Burst{"OneNameFromManyAddresses",
                            [](int i) { return "127.0.0." + std::to_string(i + 1); },
                            [](int) { return std::string("admin"); }, 16, 0, "127.0.0.1", "admin:admin-pass", 200},
                      Burst{"ManyNamesFromOneAddress", [](int) { return std::string("127.0.0.2"); },
                            [](int i) { return "nobody" + std::to_string(i); }, http::LoginBrake::maxFailures, 1,
                            "127.0.0.2", "operator:operator-pass", 429},
                      Burst{"OneNameFromOneAddress", [](int) { return std::string("127.0.0.2"); },
                            [](int) { return std::string("admin"); }, http::LoginBrake::maxFailures, 2, "127.0.0.2",
                            "admin:admin-pass", 429}),
    [](const ::testing::TestParamInfo<Burst>& info) { return std::string(info.param.name); });

// Logins with the right password sent at once over connections opened before are all let in: only a check that
// found a password wrong counts towards the brake. Each check is held until the brake's bound of them run
// together, so that they overlap; then five wrong ones lock their address, not the name.
TEST_F(AuthUserFileTest, RightPasswordsAtOnceAreNeverRefused)
{
    constexpr int tries = 20;
    std::mutex mutex;
    std::condition_variable changed;
    int checking = 0;
    userFile.setHashObserver([&](const QByteArray&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++checking;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return checking >= http::LoginBrake::maxFailures; });
    });
    const std::string request = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                                + basic("admin:admin-pass") + "\r\nContent-Length: 0\r\n\r\n";
    std::map<int, int> statuses;
    for (int round = 0; round < 3; ++round)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            checking = 0;
        }
        // An address of its own each round: the server may still hold the last round's connections.
        const std::string address = "127.0.1." + std::to_string(round + 1);
        std::vector<std::unique_ptr<rawhttp::RawClient>> clients;
        for (int i = 0; i < tries; ++i)
        {
            clients.push_back(std::make_unique<rawhttp::RawClient>(server->port(), address.c_str()));
            ASSERT_TRUE(clients.back()->connected());
        }
        for (const auto& raw : clients)
        {
            ASSERT_TRUE(raw->send(request));
        }
        for (const auto& raw : clients)
        {
            const std::optional<rawhttp::Answer> answer = raw->answer();
            ++statuses[answer ? answer->status : 0];
        }
    }
    userFile.setHashObserver([this](const QByteArray&) { ++hashes; });
    EXPECT_EQ(statuses, (std::map<int, int>{{200, 3 * tries}}));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: "), 0) << log.dump();

    for (int i = 0; i < http::LoginBrake::maxFailures; ++i)
    {
        EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:wrong-pass")).status, 406);
    }
    EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:admin-pass")).status, 429);
    EXPECT_EQ(loginFrom("127.0.0.3", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins from 127.0.0.2 refused for 60 s"), 1) << log.dump();
    expectNoSecret();
}

// The checks of addresses that failed before take a bounded share of the hashing: however many of them arrive at
// once, at most the brake's share are checked together, and an address that never failed is checked beside them
// at once. The guessers' checks are held until as many run together as arrive (which they never may) or the
// clean login is answered.
TEST_F(AuthUserFileTest, GuessersChecksNeverDelayACleanAddress)
{
    constexpr int guessers = 8;
    const auto guesser = [](int i) { return "127.0.3." + std::to_string(i + 1); };
    for (int i = 0; i < guessers; ++i)
    {
        ASSERT_EQ(loginFrom(guesser(i).c_str(), basic("admin:wrong-pass")).status, 406);
    }
    const QByteArray adminSetting = "$apr1$admin$";
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    bool released = false;
    userFile.setHashObserver([&](const QByteArray& setting) {
        ++hashes;
        if (!setting.startsWith(adminSetting))
        {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released || running >= guessers; });
        --running;
    });
    std::vector<Answer> answers(guessers);
    std::vector<std::thread> threads;
    for (int i = 0; i < guessers; ++i)
    {
        threads.emplace_back([&, i] { answers[i] = loginFrom(guesser(i).c_str(), basic("admin:wrong-pass")); });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 1; }));
    }
    const Answer clean = loginFrom("127.0.3.100", basic("operator:operator-pass"));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    userFile.setHashObserver([this](const QByteArray&) { ++hashes; });
    EXPECT_EQ(clean.status, 200) << clean.body;
    EXPECT_LE(most, http::LoginBrake::maxSuspectChecks);
    for (const Answer& answer : answers)
    {
        EXPECT_EQ(answer.status, 406) << answer.body;
    }
}

// A right password let through with four failures of its address takes its own try back: the address is
// not locked by it.
TEST_F(AuthUserFileTest, RightPasswordDoesNotCountForTheAddress)
{
    for (const char* user : {"nobody", "operator", "nobody", "operator"})
    {
        EXPECT_EQ(loginFrom("127.0.0.2", basic(std::string(user) + ":wrong-pass")).status, 406);
    }
    EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(loginFrom("127.0.0.2", basic("operator:wrong-pass")).status, 406);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins from 127.0.0.2"), 1) << log.dump();
    EXPECT_EQ(loginFrom("127.0.0.2", basic("admin:admin-pass")).status, 429);
}

// A login whose password could not be checked (the user file unreadable) is not counted.
TEST_F(AuthUserFileTest, UncheckedLoginIsNotCounted)
{
    ASSERT_TRUE(QFile::remove(file.path()));
    for (int i = 0; i < 2 * http::LoginBrake::maxFailures; ++i)
    {
        EXPECT_EQ(loginFrom("127.0.0.1", basic("admin:admin-pass")).status, 500);
    }
    ASSERT_TRUE(file.write(userFileWith({{"admin", "admin-pass"}, {"operator", "operator-pass"}})));
    EXPECT_EQ(loginFrom("127.0.0.1", basic("admin:admin-pass")).status, 200);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: "), 0) << log.dump();
}

TEST_F(AuthUserFileTest, PasswordWithZeroByteIsRefusedBeforeHashing)
{
    const auto answer = client->Post("/api/v1/login",
                                     authorization("Basic " + QByteArray("admin:admin-pass\0x", 18).toBase64().toStdString()),
                                     "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, "Authentication failed");
    EXPECT_EQ(hashes.load(), 0);
}

// A name from the client reaches the log escaped on one line and cut, whatever it holds.
TEST_F(AuthUserFileTest, UserNameIsLoggedEscapedAndCut)
{
    const std::string name = "evil\n[FATAL] forged " + std::string(300, 'x');
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(loginFrom("127.0.0.1", basic(name + ":wrong-pass")).status, 406);
    }
    const std::string shown = "evil\\x0a[FATAL] forged " + std::string(200, 'x');
    EXPECT_GE(log.count(SeverityLevel::INFO, shown), 5) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins as " + shown), 1) << log.dump();
    for (const auto& record : log.records())
    {
        EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(std::string(257, 'x')), std::string::npos) << record.message;
    }
}

// The brake over instant users, on a clock of its own, and logins from many addresses.
class BrakeChurnTest : public AuthHttpServerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                        &storage, &storage, [this] { return brakeTime.load(); });
        server->listen();
    }

    // One login on a connection of its own from the address: its status and Retry-After.
    std::pair<int, std::string> loginFrom(const std::string& address, const std::string& credentials) const
    {
        rawhttp::RawClient raw(server->port(), address.c_str());
        if (!raw.send("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + basic(credentials)
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))
        {
            return {0, std::string()};
        }
        const auto answer = raw.answer(std::chrono::seconds(10));
        if (!answer)
        {
            return {0, std::string()};
        }
        std::string retryAfter;
        const std::size_t at = answer->head.find("Retry-After: ");
        if (at != std::string::npos)
        {
            retryAfter = answer->head.substr(at + 13, answer->head.find("\r\n", at) - at - 13);
        }
        return {answer->status, retryAfter};
    }

    void pass(std::chrono::seconds seconds)
    {
        brakeTime = brakeTime.load() + seconds;
    }

    std::atomic<http::SteadyTime> brakeTime{http::SteadyTime(std::chrono::hours(100))};
};

// A lock made before a churn of more addresses than the brake keeps, each failing once, still answers 429 until
// its minute is over: the churn's entries, without a lock, go first.
TEST_F(BrakeChurnTest, ALockOutlastsAChurnOfAddresses)
{
    const std::string guesser = "127.0.9.9";
    for (int i = 0; i < http::LoginBrake::maxFailures; ++i)
    {
        ASSERT_EQ(loginFrom(guesser, "admin:guess").first, 406);
    }
    ASSERT_EQ(loginFrom(guesser, "admin:admin-pass").first, 429);
    pass(std::chrono::seconds(1));
    constexpr int churn = static_cast<int>(http::LoginBrake::maxKept) + 500;
    constexpr int threads = 4;
    std::atomic<int> refused{0};
    std::vector<std::thread> crowd;
    for (int t = 0; t < threads; ++t)
    {
        crowd.emplace_back([&, t] {
            for (int i = t; i < churn; i += threads)
            {
                const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
                refused += loginFrom(from, "operator:once").first == 406 ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : crowd)
    {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
    const auto held = loginFrom(guesser, "admin:admin-pass");
    EXPECT_EQ(held.first, 429);
    EXPECT_EQ(held.second, "59");
    pass(std::chrono::seconds(58));
    EXPECT_EQ(loginFrom(guesser, "admin:admin-pass").first, 429);
    pass(std::chrono::seconds(1));
    EXPECT_EQ(loginFrom(guesser, "admin:admin-pass").first, 200);
}

// A user file whose reading by a token check can be held, as a slow disk would hold it.
class HeldUserFile : public http::HtpasswdAuthStorage
{
public:
    using http::HtpasswdAuthStorage::HtpasswdAuthStorage;

    std::optional<QString> credentialDigest(const QString& user) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_reading;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return !m_held; });
        }
        return http::HtpasswdAuthStorage::credentialDigest(user);
    }

    void hold()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

    bool waitForReading(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this, count] { return m_reading >= count; });
    }

    int reading()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_reading;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_reading = 0;
    bool m_held = false;
};

// The token check of a large body's head runs on the connection loop: it never waits for the user file, which
// a worker's check may hold for long, so that the other connections are served meanwhile.
TEST(AuthHttpServerHeadCheck, TheLoopNeverWaitsForTheUserFile)
{
    testsupport::LogCapture log;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    userfilewriter::UserFileWriter file{folder.filePath(QStringLiteral("qel-archive-passwd.conf"))};
    ASSERT_TRUE(file.write(userFileWith({{"admin", "admin-pass"}})));
    HeldUserFile userFile(file.path(), std::chrono::milliseconds(0));
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}}}};
    zef::apigateway::AuthTokenStorage storage(&userFile, &groups, folder.filePath(QStringLiteral("qel-archive_auth.json")));
    http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage);
    const http::Permissions admin{{QStringLiteral("ADMIN")}};
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("admin/only"), admin},
                    http::HttpServer::JsonHandler([](const QJsonObject& input) { return input; }));
    server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("admin/upload"), admin},
                    http::HttpServer::JsonHandler([](const QJsonObject&) { return QJsonObject{{QStringLiteral("taken"), true}}; }));
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("open"),
                                    http::Permissions{{http::Permissions::UNAUTHORIZED}}},
                    http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
    server.listen();
    httplib::Client client("127.0.0.1", server.port());
    const auto login = client.Post("/api/v1/login", authorization(basic("admin:admin-pass")), "", "text/plain");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string bearer = "Bearer " + tokenText(parse(login->body), "access_token").toStdString();

    userFile.hold();
    const int readBefore = userFile.reading();
    rawhttp::RawClient checked(server.port(), "127.0.0.2");
    ASSERT_TRUE(checked.send("GET /api/v1/admin/only?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer
                             + "\r\n\r\n"));
    ASSERT_TRUE(userFile.waitForReading(readBefore + 1));
    const std::string body = "{\"data\":\"" + std::string(128 * 1024, 'x') + "\"}";
    rawhttp::RawClient large(server.port(), "127.0.0.3");
    ASSERT_TRUE(large.send("POST /api/v1/admin/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer
                           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                           + "\r\n\r\n"));
    rawhttp::RawClient other(server.port(), "127.0.0.4");
    ASSERT_TRUE(other.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto served = other.answer(std::chrono::seconds(3));
    const bool bodyTaken = large.send(body);
    userFile.release();
    ASSERT_TRUE(served) << "the loop waited for the user file";
    EXPECT_EQ(served->status, 200);
    EXPECT_TRUE(bodyTaken);
    const auto uploaded = large.answer();
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 200);
    EXPECT_EQ(uploaded->body, R"({"taken":true})");
    const auto answered = checked.answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
}

} // namespace authhttpservertest
