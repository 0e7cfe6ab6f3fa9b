/*
 * Drives DeviceAuthentication against a fake HTTP service and checks which logins it sends, which
 * states it announces and which tokens it keeps. A typical test scripts the answer to "login",
 * attaches a StateLog before start(), and waits for a number of states, because answers arrive
 * asynchronously. The Authorization headers recorded by the fake show whether the refresh token or
 * the credentials were used. Held answers let a test act while a login is under way. The mapping
 * from status codes to results is tested separately, without a service.
 */
#include "FakeDeviceService.h"

#include "core/devices/DeviceAuthentication.h"

#include "httpconnector/TokenVsJson.h"
#include "testsupport/LogCapture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace device_authentication_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qelcore::DeviceAuthentication;
using qelcore::DeviceAuthenticationState;
using qelcore::OperationResult;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// Limit for waits that are expected to succeed. Waits which expect that nothing happens pass their
// own shorter limit, 600 or 300.
constexpr int waitMs = 5000;
const http::Credentials credentials{QStringLiteral("operator"), QStringLiteral("secret")};

// The header of a login with the credentials above: HTTP Basic, the Base64 form of login, colon
// and password. Both places must change together.
std::string basic()
{
    return "Basic " + QByteArray("operator:secret").toBase64().toStdString();
}

// Generates a new pair on each call; the renewal and stale-answer tests tell an older pair from a
// newer one by value. 1800 s is 30 minutes, 2592000 s is 30 days.
http::AuthTokens issued()
{
    return {http::Token::generate(1800s), http::Token::generate(2592000s)};
}

// Builds the body with the project's own converter, so it has the form the client reads. A held
// answer stays at the fake until releaseHeld().
Answer tokensAnswer(const http::AuthTokens& tokens, bool held = false)
{
    return {200, QJsonDocument(ToJsonConverter<http::AuthTokens>::convert(tokens).toObject()).toJson().toStdString(),
            "application/json", held};
}

// Every state the login announces, in order.
struct StateLog
{
    // States announced earlier are not recorded, so build it before start(). The slot captures
    // this, so the object must not be copied or moved afterwards.
    explicit StateLog(DeviceAuthentication& login)
    {
        QObject::connect(&login, &DeviceAuthentication::stateChanged,
                         [this](DeviceAuthenticationState::Value state) { states.push_back(state); });
    }
    // count is the total since construction: after the two states of a first login, waitFor(5)
    // waits for three more.
    bool waitFor(std::size_t count) const
    {
        return waitUntil([this, count]() { return states.size() >= count; }, waitMs);
    }
    std::vector<int> states;
};

// Returns the headers in recorded order and checks method and path on the way, so comparing the
// list also shows that nothing but the login was requested.
std::vector<std::string> authorizations(const FakeDeviceService& fake)
{
    std::vector<std::string> values;
    for (const auto& request : fake.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/api/v1/login");
        values.push_back(request.authorization);
    }
    return values;
}

struct ResultCase
{
    int code;
    OperationResult::Value result;
};

class DeviceOperationResult : public ::testing::TestWithParam<ResultCase>
{
};

// Casts a plain number as runReportedRequest does, so a value that is no HTTP status can be tried
// too.
TEST_P(DeviceOperationResult, MapsTheStatus)
{
    EXPECT_EQ(qelcore::toOperationResult(static_cast<http::HttpCode>(GetParam().code)), GetParam().result);
}

// Success is tied to 200 itself, not to the 2xx range: 201 is expected to give UNKNOWN, like 404
// and 500.
INSTANTIATE_TEST_SUITE_P(Statuses, DeviceOperationResult,
                         ::testing::Values(ResultCase{200, OperationResult::SUCCESS},
                                           ResultCase{401, OperationResult::UNAUTHORIZED},
                                           ResultCase{403, OperationResult::NOT_PERMITTED},
                                           ResultCase{404, OperationResult::UNKNOWN},
                                           ResultCase{500, OperationResult::UNKNOWN},
                                           ResultCase{201, OperationResult::UNKNOWN},
                                           // A transport error number, not a status.
                                           ResultCase{2, OperationResult::UNKNOWN}));

struct StartCase
{
    const char* name;
    // Empty stands for a device without a stored refresh token.
    const char* refreshToken;
    // Whether the single expected request carries the credentials and not the refresh token.
    bool basicLogin;
};

// GoogleTest prints the parameter of a failing case through this operator.
std::ostream& operator<<(std::ostream& os, const StartCase& c)
{
    return os << c.name;
}

class DeviceAuthenticationStart : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(DeviceAuthenticationStart, LogsInWithTheRefreshTokenOrTheCredentialsAndKeepsTheTokens)
{
    const auto& c = GetParam();
    // Declared before the login and so destroyed after it: the service is there for the login's
    // whole life.
    FakeDeviceService fake;
    const http::AuthTokens answered = issued();
    fake.setAnswer("login", tokensAnswer(answered));
    LogCapture log;
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {QString::fromLatin1(c.refreshToken), {}},
                               QStringLiteral("radar-1"), nullptr);
    // Construction alone leaves the login idle, with the given refresh token and no access token.
    EXPECT_EQ(login.state(), DeviceAuthenticationState::IDLE);
    EXPECT_TRUE(login.tokens().accessToken.value.isEmpty());
    EXPECT_EQ(login.tokens().refreshToken.value, QString::fromLatin1(c.refreshToken));
    StateLog states(login);

    login.start();
    // An assertion, since the comparisons below mean nothing before both states have arrived.
    ASSERT_TRUE(states.waitFor(2)) << log.dump();
    EXPECT_EQ(states.states, (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS}));
    // Comparing the whole list also rules out a second request: "r-token" must give exactly one
    // "Bearer r-token", an empty token exactly one Basic header.
    EXPECT_EQ(authorizations(fake),
              std::vector<std::string>{c.basicLogin ? basic() : std::string("Bearer ") + c.refreshToken});
    EXPECT_EQ(login.tokens().accessToken.value, answered.accessToken.value);
    // The answered refresh token replaces the one used to log in.
    EXPECT_EQ(login.tokens().refreshToken.value, answered.refreshToken.value);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Device radar-1 authentication state set to PROGRESS"));
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Device radar-1 authentication state set to SUCCESS"));
}

// The last argument turns each name into part of the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Logins, DeviceAuthenticationStart,
                         ::testing::Values(StartCase{"NoRefreshToken", "", true},
                                           StartCase{"RefreshToken", "r-token", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceAuthentication, RestartFromSuccessGoesThroughIdleAndLogsInWithTheCredentials)
{
    FakeDeviceService fake;
    fake.setAnswer("login", tokensAnswer(issued()));
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {QStringLiteral("r-token"), {}},
                               QStringLiteral("radar-1"), nullptr);
    StateLog states(login);
    login.start();
    ASSERT_TRUE(states.waitFor(2));
    // The first login has just brought a fresh refresh token, yet the restart is expected to use
    // the credentials.
    login.restart();
    ASSERT_TRUE(states.waitFor(5));
    EXPECT_EQ(states.states,
              (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS,
                                DeviceAuthenticationState::IDLE, DeviceAuthenticationState::PROGRESS,
                                DeviceAuthenticationState::SUCCESS}));
    EXPECT_EQ(authorizations(fake), (std::vector<std::string>{"Bearer r-token", basic()}));
}

TEST(DeviceAuthentication, ResetWhileIdleEmitsNothingButEmptiesTheTokens)
{
    // Nothing has to listen on this port, because the test does not start a login.
    DeviceAuthentication login({QStringLiteral("127.0.0.1"), 1}, credentials, {QStringLiteral("r-token"), {}},
                               QStringLiteral("radar-1"), nullptr);
    StateLog states(login);
    login.reset();
    EXPECT_TRUE(states.states.empty());
    EXPECT_EQ(login.state(), DeviceAuthenticationState::IDLE);
    EXPECT_TRUE(login.tokens().refreshToken.value.isEmpty());
    EXPECT_TRUE(login.tokens().accessToken.value.isEmpty());
}

TEST(DeviceAuthentication, SettersAnnounceEveryCallAndLeaveTheStateAlone)
{
    DeviceAuthentication login({QStringLiteral("127.0.0.1"), 1}, credentials, {}, QStringLiteral("radar-1"), nullptr);
    int announced = 0;
    QObject::connect(&login, &DeviceAuthentication::settingsChanged, [&announced]() { ++announced; });
    StateLog states(login);
    // The same credentials again still count: three setter calls give three signals.
    // DeviceSettings differs here, as its setters ignore an equal value.
    login.setCredentials(credentials);
    login.setCredentials({QStringLiteral("admin"), QStringLiteral("x")});
    login.setConnectionSettings({QStringLiteral("10.0.0.2"), 8080});
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(login.credentials().login, QStringLiteral("admin"));
    EXPECT_EQ(login.connectionSettings(), (http::ConnectionSettings{QStringLiteral("10.0.0.2"), 8080}));
    EXPECT_TRUE(states.states.empty());
}

// A refused login is tried again, later each time: with the refresh token and then the credentials.
TEST(DeviceAuthentication, FailedLoginIsRetriedAtGrowingIntervalsUntilReset)
{
    FakeDeviceService fake;
    fake.setAnswer("login", {401, "refused", "text/plain"});
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {QStringLiteral("r-token"), {}},
                               QStringLiteral("radar-1"), nullptr);
    // Keeps the test short: the first retry is due after 100 ms and the second after 200 ms.
    login.setRetryBaseDelay(100ms);
    std::vector<qint64> failures;
    std::vector<qint64> retries;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&login, &DeviceAuthentication::stateChanged, [&](DeviceAuthenticationState::Value state) {
        if (state == DeviceAuthenticationState::FAILURE) {
            failures.push_back(clock.elapsed());
        } else if (state == DeviceAuthenticationState::PROGRESS && !failures.empty()) {
            retries.push_back(clock.elapsed());
        }
    });
    login.start();
    // The third failure closes the second retry, so both intervals have been measured by then.
    ASSERT_TRUE(waitUntil([&failures]() { return failures.size() >= 3; }, waitMs));
    login.reset();
    ASSERT_GE(retries.size(), 2U);
    // The retry timer is precise: no retry comes before its delay.
    EXPECT_GE(retries[0] - failures[0], 99);
    EXPECT_GE(retries[1] - failures[1], 199);
    // Guards the growth itself: a constant delay of 200 ms would pass both checks above but fail
    // here.
    EXPECT_GT(retries[1] - failures[1], retries[0] - failures[0] + 50);
    // Three attempts make five requests. The first sends only the refresh token; each of the two
    // retries sends it and, when refused, the credentials.
    EXPECT_EQ(authorizations(fake), (std::vector<std::string>{"Bearer r-token", "Bearer r-token", basic(),
                                                              "Bearer r-token", basic()}));
    // The refused refresh token is kept, so each retry tries it first.
    EXPECT_EQ(login.state(), DeviceAuthenticationState::IDLE);

    // Nothing more after the reset: a retry that was due is cancelled.
    const std::size_t seen = fake.requests().size();
    // Should the delay double again, the cancelled retry would have been due after 400 ms, within
    // this window.
    EXPECT_FALSE(waitUntil([&fake, seen]() { return fake.requests().size() > seen; }, 600));
}

TEST(DeviceAuthentication, RetryAfterRecoveryLogsInAndTheDelayStartsAgain)
{
    FakeDeviceService fake;
    fake.setAnswer("login", {500, "down", "text/plain"});
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {}, QStringLiteral("radar-1"), nullptr);
    login.setRetryBaseDelay(50ms);
    StateLog states(login);
    login.start();
    ASSERT_TRUE(states.waitFor(2));
    EXPECT_EQ(states.states.back(), DeviceAuthenticationState::FAILURE);
    const http::AuthTokens answered = issued();
    // Replaced during the 50 ms before the retry, so that the second request meets a working
    // service.
    fake.setAnswer("login", tokensAnswer(answered));
    ASSERT_TRUE(states.waitFor(4));
    EXPECT_EQ(states.states, (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::FAILURE,
                                               DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS}));
    EXPECT_EQ(login.tokens().accessToken.value, answered.accessToken.value);
    // Without a refresh token the retry went straight to the credentials.
    EXPECT_EQ(authorizations(fake), (std::vector<std::string>{basic(), basic()}));
}

// A refused access token is dropped and renewed once after the retry delay, with the refresh token.
TEST(DeviceAuthentication, RenewDropsTheAccessTokenAndLogsInOnceAfterTheDelay)
{
    FakeDeviceService fake;
    const http::AuthTokens first = issued();
    fake.setAnswer("login", tokensAnswer(first));
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {}, QStringLiteral("radar-1"), nullptr);
    // Long enough for the checks right after renew() to run before the new login begins.
    login.setRetryBaseDelay(200ms);
    StateLog states(login);
    login.start();
    ASSERT_TRUE(states.waitFor(2));
    const http::AuthTokens second = issued();
    fake.setAnswer("login", tokensAnswer(second));

    QElapsedTimer clock;
    // Started before renew(), so the measured time includes the whole delay and a lower bound can
    // be checked.
    clock.start();
    // Negative until the first PROGRESS after the renewal; later ones do not overwrite the time.
    qint64 relogin = -1;
    QObject::connect(&login, &DeviceAuthentication::stateChanged, [&](DeviceAuthenticationState::Value state) {
        if (state == DeviceAuthenticationState::PROGRESS && relogin < 0) {
            relogin = clock.elapsed();
        }
    });
    EXPECT_TRUE(login.renew());
    // A burst of refusals asks for one login only.
    EXPECT_FALSE(login.renew());
    // Still within the delay: the login is idle, the access token is gone and the refresh token is
    // kept for the next request.
    EXPECT_EQ(login.state(), DeviceAuthenticationState::IDLE);
    EXPECT_TRUE(login.tokens().accessToken.value.isEmpty());
    EXPECT_EQ(login.tokens().refreshToken.value, first.refreshToken.value);
    // Two states from the first login, then IDLE from renew(), PROGRESS and SUCCESS.
    ASSERT_TRUE(states.waitFor(5));
    EXPECT_GE(relogin, 199);
    EXPECT_EQ(states.states,
              (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS,
                                DeviceAuthenticationState::IDLE, DeviceAuthenticationState::PROGRESS,
                                DeviceAuthenticationState::SUCCESS}));
    // Two requests in all, although renew() was called twice.
    EXPECT_EQ(authorizations(fake),
              (std::vector<std::string>{basic(), "Bearer " + first.refreshToken.value.toStdString()}));
    EXPECT_EQ(login.tokens().accessToken.value, second.accessToken.value);
}

TEST(DeviceAuthentication, RenewDoesNothingForALoginNotStartedOrUnderWay)
{
    FakeDeviceService fake;
    // Held, so that the test can call renew() while the login is surely waiting for its answer.
    fake.setAnswer("login", tokensAnswer(issued(), true));
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {QStringLiteral("r-token"), {}},
                               QStringLiteral("radar-1"), nullptr);
    login.setRetryBaseDelay(50ms);
    StateLog states(login);
    // A login that was not started refuses the renewal and keeps its refresh token.
    EXPECT_FALSE(login.renew());
    EXPECT_EQ(login.tokens().refreshToken.value, QStringLiteral("r-token"));
    login.start();
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    EXPECT_FALSE(login.renew());
    fake.releaseHeld();
    ASSERT_TRUE(states.waitFor(2));
    login.reset();
    // After a reset the login counts as not started again, even though it had succeeded before.
    EXPECT_FALSE(login.renew());
    // Six times the base delay, so a login scheduled by one of the refused calls would show up
    // here.
    EXPECT_FALSE(waitUntil([&fake]() { return fake.requests().size() > 1; }, 300));
    EXPECT_EQ(states.states, (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS,
                                               DeviceAuthenticationState::IDLE}));
}

struct StaleCase
{
    const char* name;
    // What the owner does while the first answer is held: reset, or start a second login.
    bool secondStart;
};

std::ostream& operator<<(std::ostream& os, const StaleCase& c)
{
    return os << c.name;
}

class DeviceAuthenticationStale : public ::testing::TestWithParam<StaleCase>
{
};

// A login is given up while its answer is held, and the answer is let go afterwards. It must alter
// neither the state nor the tokens, whether the login is idle by then or a second one has
// succeeded.
TEST_P(DeviceAuthenticationStale, AnswerOfAnOlderLoginIsDropped)
{
    FakeDeviceService fake;
    const http::AuthTokens old = issued();
    fake.setAnswer("login", tokensAnswer(old, true));
    LogCapture log;
    DeviceAuthentication login(fake.httpEndpoint(), credentials, {}, QStringLiteral("radar-1"), nullptr);
    StateLog states(login);
    login.start();
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    // Announces IDLE at once, while the request is still open at the service.
    login.reset();
    const http::AuthTokens fresh = issued();
    if (GetParam().secondStart) {
        // This answer is not held, so the second login finishes before the first one is answered.
        // The four states are PROGRESS, IDLE, PROGRESS and SUCCESS.
        fake.setAnswer("login", tokensAnswer(fresh));
        login.start();
        ASSERT_TRUE(states.waitFor(4));
    }
    fake.releaseHeld();
    // A dropped answer announces no state, so the log line is the sign that it has arrived.
    // Without this wait the checks below could pass too early.
    ASSERT_TRUE(waitUntil(
        [&log]() { return log.count(SeverityLevel::DEBUG, "authentication answer dropped") > 0; }, waitMs))
        << log.dump();
    if (GetParam().secondStart) {
        EXPECT_EQ(states.states,
                  (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::IDLE,
                                    DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::SUCCESS}));
        // The second pair must survive the late arrival of the first.
        EXPECT_EQ(login.tokens().accessToken.value, fresh.accessToken.value);
    } else {
        EXPECT_EQ(states.states, (std::vector<int>{DeviceAuthenticationState::PROGRESS, DeviceAuthenticationState::IDLE}));
        EXPECT_TRUE(login.tokens().accessToken.value.isEmpty());
        EXPECT_TRUE(login.tokens().refreshToken.value.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, DeviceAuthenticationStale,
                         ::testing::Values(StaleCase{"Reset", false}, StaleCase{"ResetAndStart", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace device_authentication_test
