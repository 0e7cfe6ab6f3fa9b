#include "FakeDeviceService.h"

#include "httpconnector/AuthHttpClient.h"
#include "httpconnector/TokenVsJson.h"

#include "testsupport/LogCapture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace auth_http_client_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using testsupport::LogCapture;
using namespace std::chrono_literals;

constexpr int waitMs = 5000;

std::string tokensBody(const http::AuthTokens& tokens)
{
    return QJsonDocument(ToJsonConverter<http::AuthTokens>::convert(tokens).toObject()).toJson().toStdString();
}

http::AuthTokens issued()
{
    return {http::Token::generate(1800s), http::Token::generate(2592000s)};
}

// Logs in and waits for the future, running this thread's loop so that queued signals arrive.
http::AuthTokens login(http::AuthHttpClient& client, const http::Token& refresh)
{
    QFuture<http::AuthTokens> future = client.authenticate(refresh);
    EXPECT_TRUE(waitUntil([&future]() { return future.isFinished(); }, waitMs));
    return future.result();
}

struct CredentialsCase
{
    const char* name;
    http::Credentials credentials;
    const char* refreshToken;
    const char* authorization;
};

std::ostream& operator<<(std::ostream& os, const CredentialsCase& c)
{
    return os << c.name;
}

class AuthHttpClientLogin : public ::testing::TestWithParam<CredentialsCase>
{
};

TEST_P(AuthHttpClientLogin, SendsExactlyWhatItIsGivenAndReadsTheTokens)
{
    const auto& c = GetParam();
    FakeDeviceService fake;
    const http::AuthTokens tokens = issued();
    fake.setAnswer("login", {200, tokensBody(tokens), "application/json"});
    http::AuthHttpClient client(fake.httpEndpoint(), c.credentials, nullptr);
    QSignalSpy authenticated(&client, &http::AuthHttpClient::authenticated);
    QSignalSpy failed(&client, &http::AuthHttpClient::authenticationFailed);
    http::Token refresh;
    refresh.value = QString::fromLatin1(c.refreshToken);
    const http::AuthTokens got = login(client, refresh);
    EXPECT_EQ(got.accessToken.value, tokens.accessToken.value);
    EXPECT_EQ(got.refreshToken.value, tokens.refreshToken.value);
    ASSERT_TRUE(waitUntil([&authenticated]() { return authenticated.count() == 1; }, waitMs));
    EXPECT_EQ(authenticated.at(0).at(0).value<http::AuthTokens>().accessToken.value, tokens.accessToken.value);
    EXPECT_EQ(failed.count(), 0);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/login");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].authorization, c.authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, AuthHttpClientLogin,
    ::testing::Values(
        CredentialsCase{"LoginAndPassword", {"operator", "pa:55"}, "",
                        "Basic b3BlcmF0b3I6cGE6NTU="},  // operator:pa:55
        CredentialsCase{"EmptyPasswordGoesEmpty", {"admin", ""}, "", "Basic YWRtaW46"},  // admin:
        CredentialsCase{"RefreshToken", {"admin", "secret"}, "abc123", "Bearer abc123"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase
{
    const char* name;
    std::optional<Answer> answer;
    // The WARNING the failure logs, or its beginning.
    const char* warning;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

class AuthHttpClientFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(AuthHttpClientFailure, LogsEmitsFailedAndGivesEmptyTokens)
{
    const auto& c = GetParam();
    FakeDeviceService fake;
    http::ConnectionSettings endpoint = fake.httpEndpoint();
    if (c.answer) {
        fake.setAnswer("login", *c.answer);
    } else {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        endpoint.port = closed.serverPort();
    }
    LogCapture log;
    http::AuthHttpClient client(endpoint, {"operator", "pw"}, nullptr);
    QSignalSpy authenticated(&client, &http::AuthHttpClient::authenticated);
    QSignalSpy failed(&client, &http::AuthHttpClient::authenticationFailed);
    const http::AuthTokens got = login(client, {});
    EXPECT_TRUE(got.accessToken.value.isEmpty());
    EXPECT_TRUE(got.refreshToken.value.isEmpty());
    ASSERT_TRUE(waitUntil([&failed]() { return failed.count() == 1; }, waitMs));
    EXPECT_EQ(authenticated.count(), 0);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1U) << log.dump();
    EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0U) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AuthHttpClientFailure,
    ::testing::Values(
        FailureCase{"Unauthorized", Answer{401, "bad credentials", "text/plain"},
                    "Authentication request failed. Error = 0, status = 401"},
        FailureCase{"Unreachable", std::nullopt, "Authentication request failed. Error = 2, status = 500"},
        FailureCase{"TextAnswer", Answer{200, "tokens", "text/plain"},
                    "Authentication request failed. Error = 0, status = 415"},
        FailureCase{"NoContentType", Answer{200, "", ""}, "Authentication request failed. Error = 0, status = 415"},
        FailureCase{"TokenMissing", Answer{200, R"({"access_token": {"value": "a", "secs_from_epoch": 1}})",
                                           "application/json"},
                    "Authentication request failed with a code = 500 "},
        FailureCase{"AnswerPastTheBound",
                    Answer{200, std::string(16 * 1024 * 1024 + 1, ' '), "application/json"},
                    "Authentication request failed. Error = 4, status = 500: answer of /api/v1/login is larger than "
                    "16777216 bytes, dropped unread"},
        FailureCase{"AnswerComingPastTheBound",
                    Answer{200, std::string(16 * 1024 * 1024 + 1, ' '), "application/json", false, 0, false, true},
                    "Authentication request failed. Error = 4, status = 500: answer of /api/v1/login is larger than "
                    "16777216 bytes, dropped unread"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthHttpClient, JsonWithACharsetIsJson)
{
    FakeDeviceService fake;
    const http::AuthTokens tokens = issued();
    fake.setAnswer("login", {200, tokensBody(tokens), "application/json; charset=utf-8"});
    http::AuthHttpClient client(fake.httpEndpoint(), {"operator", "pw"}, nullptr);
    EXPECT_EQ(login(client, {}).accessToken.value, tokens.accessToken.value);
}

TEST(AuthHttpClient, SettingsAndCredentialsApplyToTheNextLogin)
{
    FakeDeviceService first;
    FakeDeviceService second;
    second.setAnswer("login", {200, tokensBody(issued()), "application/json"});
    http::AuthHttpClient client(first.httpEndpoint(), {"a", "b"}, nullptr);
    client.setConnectionSettings(second.httpEndpoint());
    client.setCredentials({"c", "d"});
    EXPECT_EQ(client.connectionSettings(), second.httpEndpoint());
    EXPECT_EQ(client.credentials().login, QStringLiteral("c"));
    EXPECT_FALSE(login(client, {}).accessToken.value.isEmpty());
    EXPECT_TRUE(first.requests().empty());
    ASSERT_EQ(second.requests().size(), 1U);
    EXPECT_EQ(second.requests()[0].authorization, "Basic Yzpk");  // c:d
}

} // namespace auth_http_client_test
