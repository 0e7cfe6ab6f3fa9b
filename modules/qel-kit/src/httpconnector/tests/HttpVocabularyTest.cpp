/*
 * Checks the small vocabulary of the HTTP connector: method and scheme names, authorization
 * headers, tokens and their JSON form, permission groups, YAML settings, and how a running server
 * treats field names and Connection lists. Much of it is table driven: a case struct, a stream
 * operator that names the case in failure output, and a parameterized body that branches on the
 * expected outcome. Parsing refusals go through refusalOf, which turns an exception into a
 * comparable status and text. JSON tests with exact times take them from FixedClock. The last
 * tests start a server for each case and send it raw bytes.
 */
#include "httpconnector/AuthUtils.h"
#include "httpconnector/ConnectionSettingsVsYaml.h"
#include "httpconnector/HttpMethod.h"
#include "httpconnector/HttpServer.h"
#include "httpconnector/PermissionsVsJson.h"
#include "httpconnector/TokenVsJson.h"

#include "qttypes/Exceptions.h"
#include "testsupport/JsonCases.h"
#include "RawHttpClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace httpvocabularytest {

using jsoncases::Error;
using Seconds = std::chrono::seconds;

// A clock that stands still unless a test moves it.
struct FixedClock
{
    // Far from zero, so an expiry computed without adding the steady time would not match the
    // expected one.
    http::SteadyTime steady = http::SteadyTime(std::chrono::hours(1000));
    // The secs_from_epoch numbers in the tests below are counted from this value: 1700000090 means
    // 90 seconds later. Changing it means changing them too.
    qint64 unixSeconds = 1700000000;

    // Both lambdas capture this, so a clock reads the fields at the moment it is asked and follows
    // later changes to them. It must not outlive the FixedClock it came from. The steady source
    // comes first, the wall clock second.
    http::TokenClock clock()
    {
        return {[this] { return steady; },
                [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)); }};
    }
};

// An empty value means that the text must be refused with an exception.
struct MethodCase
{
    const char* text;
    std::optional<http::HttpMethod::Value> value;
};

// GoogleTest finds this operator through the namespace of the type and uses it to print the
// parameter; without it a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MethodCase& c)
{
    return os << '"' << c.text << '"';
}

class HttpMethodText : public ::testing::TestWithParam<MethodCase>
{
};

// An accepted text is checked in both directions, so a name that could be read but is written
// differently would fail too.
TEST_P(HttpMethodText, ReadsExactTextOrThrows)
{
    const auto& c = GetParam();
    if (c.value)
    {
        EXPECT_EQ(http::HttpMethod::fromString(QString::fromUtf8(c.text)), *c.value);
        EXPECT_EQ(http::HttpMethod::toString(*c.value).toStdString(), c.text);
    }
    else
    {
        EXPECT_THROW(http::HttpMethod::fromString(QString::fromUtf8(c.text)), exception::InvalidValue);
    }
}

// "get" and " GET" pin down that neither case folding nor trimming takes place. UNDEFINED is an
// ordinary readable name here, so a successful fromString does not prove that the text was a real
// HTTP verb.
INSTANTIATE_TEST_SUITE_P(Texts, HttpMethodText,
                         ::testing::Values(MethodCase{"GET", http::HttpMethod::GET},
                                           MethodCase{"PUT", http::HttpMethod::PUT},
                                           MethodCase{"POST", http::HttpMethod::POST},
                                           MethodCase{"DELETE", http::HttpMethod::DELETE},
                                           MethodCase{"UNDEFINED", http::HttpMethod::UNDEFINED},
                                           MethodCase{"get", std::nullopt}, MethodCase{"", std::nullopt},
                                           MethodCase{" GET", std::nullopt}));

TEST(HttpMethodNumber, NumberOutsideTheTableThrows)
{
    // The cast makes a number that has no name, which the table above cannot express because its
    // cases start from a text.
    EXPECT_THROW(http::HttpMethod::toString(static_cast<http::HttpMethod::Value>(5)), exception::InvalidValue);
}

// Unlike HttpMethod, an unknown scheme does not throw: reading gives -1 and writing gives
// "Unknown". A caller therefore has to check the result itself.
TEST(AuthTypeText, SchemesAreCaseSensitive)
{
    EXPECT_EQ(http::AuthType::fromString("Basic"), http::AuthType::Basic);
    EXPECT_EQ(http::AuthType::fromString("Bearer"), http::AuthType::Bearer);
    EXPECT_EQ(http::AuthType::fromString("bearer"), -1);
    EXPECT_EQ(http::AuthType::fromString(""), -1);
    EXPECT_EQ(http::AuthType::toString(http::AuthType::Basic), "Basic");
    EXPECT_EQ(http::AuthType::toString(http::AuthType::Bearer), "Bearer");
    EXPECT_EQ(http::AuthType::toString(static_cast<http::AuthType::Value>(-1)), "Unknown");
}

// The status and client text an http::Exception carries; no status when nothing was thrown.
struct Refusal
{
    std::optional<int> status;
    std::string message;
};

// Runs the call once and drops its result, so callers store what they need through a captured
// reference. Only the HTTP exception is turned into a Refusal; any other type passes through and
// fails the test.
template <class Call>
Refusal refusalOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const exception::http::Exception& e)
    {
        // get_error_info gives a null pointer when the exception does not carry that detail. The
        // pointers lead into the exception, so the values are copied into the Refusal before the
        // handler ends.
        const auto* status = boost::get_error_info<exception::http::ResponseStatus>(e);
        const auto* message = boost::get_error_info<exception::http::ResponseMessage>(e);
        // A status of -1 marks an exception that came without one. That keeps it apart from the
        // empty status, which means that nothing was thrown.
        return {status ? std::optional<int>(static_cast<int>(*status)) : std::optional<int>(-1),
                message ? *message : std::string()};
    }
    return {};
}

// An empty status means the header is accepted. Only then are value and type compared, so refused
// rows fill them with placeholders.
struct HeaderCase
{
    const char* header;
    std::optional<int> status;
    const char* message;
    const char* value;
    http::AuthType::Value type;
};

std::ostream& operator<<(std::ostream& os, const HeaderCase& c)
{
    return os << '"' << c.header << '"';
}

class AuthHeader : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(AuthHeader, ParsesOrRefusesWithStatusAndText)
{
    const auto& c = GetParam();
    http::AuthHeaderData data;
    // The assignment happens only if parsing returns; after a refusal data still holds its initial
    // state, which is why it is not looked at below.
    const Refusal refusal = refusalOf([&] { data = http::parseAuthHeaderParams(c.header); });
    // Status and message are compared for accepted headers as well: a call that did not throw
    // gives no status and an empty message, just what those rows hold.
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_EQ(refusal.message, c.message);
    if (!c.status)
    {
        EXPECT_EQ(data.value.toStdString(), c.value);
        EXPECT_EQ(data.type, c.type);
    }
}

// Blanks before, between and after the two words do not count, so "Bearer  abc123" gives "abc123".
// One word or three give 400, and two words with an unknown scheme give 406. A header of blanks
// alone is "not complete", while only a header without any characters is "Empty". The Basic value
// comes back still in base64; parseBasicAuthData takes it from there.
INSTANTIATE_TEST_SUITE_P(
    Headers, AuthHeader,
    ::testing::Values(HeaderCase{"Bearer  abc123", std::nullopt, "", "abc123", http::AuthType::Bearer},
                      HeaderCase{" Basic dXNlcjpwYXNz ", std::nullopt, "", "dXNlcjpwYXNz", http::AuthType::Basic},
                      HeaderCase{"Bearer abc extra", 400, "Auth header not complete", "", http::AuthType::Unknown},
                      HeaderCase{"Bearer", 400, "Auth header not complete", "", http::AuthType::Unknown},
                      HeaderCase{"   ", 400, "Auth header not complete", "", http::AuthType::Unknown},
                      HeaderCase{"Digest abc", 406, "Auth type not supported", "", http::AuthType::Unknown},
                      HeaderCase{"bearer abc", 406, "Auth type not supported", "", http::AuthType::Unknown},
                      HeaderCase{"", 400, "Empty auth header", "", http::AuthType::Unknown}));

// The decoded text is a C string and so cannot hold a zero byte; such data has its own test below.
// Login and password are read only for accepted rows.
struct BasicCase
{
    const char* decoded;
    bool accepted;
    const char* login;
    const char* password;
};

std::ostream& operator<<(std::ostream& os, const BasicCase& c)
{
    return os << '"' << c.decoded << '"';
}

class BasicData : public ::testing::TestWithParam<BasicCase>
{
};

TEST_P(BasicData, SplitsAtFirstColon)
{
    const auto& c = GetParam();
    // Base64 consists of ASCII characters, so the Latin-1 conversion loses nothing.
    const QString data = QString::fromLatin1(QByteArray(c.decoded).toBase64());
    http::Credentials credentials;
    const Refusal refusal = refusalOf([&] { credentials = http::parseBasicAuthData(data); });
    if (c.accepted)
    {
        EXPECT_FALSE(refusal.status);
        EXPECT_EQ(credentials.login.toStdString(), c.login);
        EXPECT_EQ(credentials.password.toStdString(), c.password);
    }
    else
    {
        EXPECT_EQ(refusal.status, 400);
        EXPECT_EQ(refusal.message, "Basic auth parameters not complete");
    }
}

// The first colon splits, so "admin:se:cr:et" gives the password "se:cr:et", while a login can
// never contain a colon. An empty login or an empty password is refused just like a missing colon.
// The accented row shows that the decoded bytes are read as UTF-8.
INSTANTIATE_TEST_SUITE_P(Values, BasicData,
                         ::testing::Values(BasicCase{"admin:secret", true, "admin", "secret"},
                                           BasicCase{"admin:se:cr:et", true, "admin", "se:cr:et"},
                                           BasicCase{"op\xc3\xa9rateur:p\xc3\xa4ss", true, "op\xc3\xa9rateur",
                                                     "p\xc3\xa4ss"},
                                           BasicCase{"admin:", false, "", ""},
                                           BasicCase{":secret", false, "", ""},
                                           BasicCase{"adminsecret", false, "", ""},
                                           BasicCase{"", false, "", ""}));

// The asterisk is not part of the base64 alphabet. Decoding passes over it instead of failing, so
// the result is the same as without it.
TEST(BasicDataBytes, SkipsForeignCharacters)
{
    const QString data = QStringLiteral("*") + QString::fromLatin1(QByteArray("admin:secret").toBase64());
    const auto credentials = http::parseBasicAuthData(data);
    EXPECT_EQ(credentials.login, "admin");
    EXPECT_EQ(credentials.password, "secret");
}

// A password is hashed as a C string, so a zero byte would cut it: refused, wherever it stands.
TEST(BasicDataBytes, ZeroByteIsRefused)
{
    // The lengths are given because a QByteArray built from a plain C string would stop at the
    // first zero byte. They count that byte: 12 for "admin:secret", 1 for the zero and 4 for
    // "tail" make 17. In the second value the password is the zero byte itself, so it is not empty
    // and gets 401 rather than the 400 for incomplete data.
    for (const QByteArray& raw : {QByteArray("admin:secret\0tail", 17), QByteArray("admin:\0", 7),
                                  QByteArray("ad\0min:secret", 13)})
    {
        const Refusal refusal = refusalOf([&] { http::parseBasicAuthData(QString::fromLatin1(raw.toBase64())); });
        EXPECT_EQ(refusal.status, 401) << raw.toHex().toStdString();
        EXPECT_EQ(refusal.message, "Authentication failed") << raw.toHex().toStdString();
    }
}

TEST(TokenValue, GeneratedTokensAreLongRandomAndExpire)
{
    // One time is passed to both tokens and to the checks, so the expiry can be compared exactly
    // and the two values must differ by something other than time.
    const http::SteadyTime now = std::chrono::steady_clock::now();
    const http::Token first = http::Token::generate(Seconds(1800), now);
    const http::Token second = http::Token::generate(Seconds(1800), now);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(first.value).hasMatch()) << first.value.toStdString();
    EXPECT_NE(first.value, second.value);
    EXPECT_EQ(first.expiry, now + Seconds(1800));
    // The expiry itself is already too late: with a lifetime of 1800 seconds the token passes at
    // 1799 and fails at 1800.
    EXPECT_TRUE(http::testToken(first, now + Seconds(1799)));
    EXPECT_FALSE(http::testToken(first, now + Seconds(1800)));

    // These overloads take no time from the test, so a lifetime of an hour keeps a slow run from
    // reaching the expiry. After the reset the token fails at once, and its value is gone too.
    http::Token live = http::Token::generate(Seconds(3600));
    EXPECT_TRUE(http::testToken(live));
    http::resetToken(live);
    EXPECT_FALSE(http::testToken(live));
    EXPECT_TRUE(live.value.isEmpty());
}

TEST(TokenValue, EqualityLooksAtValueAndExpiry)
{
    const http::Token token{QStringLiteral("a"), http::SteadyTime(Seconds(5))};
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // several macro arguments.
    EXPECT_EQ(token, (http::Token{QStringLiteral("a"), http::SteadyTime(Seconds(5))}));
    EXPECT_NE(token, (http::Token{QStringLiteral("b"), http::SteadyTime(Seconds(5))}));
    EXPECT_NE(token, (http::Token{QStringLiteral("a"), http::SteadyTime(Seconds(6))}));
}

TEST(TokenJsonForm, ExpiryIsStoredAsUnixSecondsAndReadBackOnAnotherSteadyClock)
{
    FixedClock before;
    // 90.5 seconds ahead of the steady clock becomes 1700000000 + 90 in the JSON: the half second
    // is dropped, not rounded.
    const http::Token token{QStringLiteral("abc"), before.steady + std::chrono::milliseconds(90500)};
    const QJsonObject json = http::tokenToJson(token, before.clock()).toObject();
    EXPECT_EQ(json, (QJsonObject{{"value", "abc"}, {"secs_from_epoch", 1700000090.0}}));

    // After a restart the steady clock starts elsewhere and 30 wall seconds have passed.
    FixedClock after;
    after.steady = http::SteadyTime(Seconds(7));
    after.unixSeconds = before.unixSeconds + 30;
    const http::Token back = http::tokenFromJson(json, after.clock());
    EXPECT_EQ(back.value, token.value);
    // The stored 1700000090 minus the new wall time 1700000030 leaves 60 seconds, which are added
    // to the new steady time: 7 + 60 = 67. The old steady value plays no part, since steady clocks
    // of two runs have no common origin.
    EXPECT_EQ(back.expiry, after.steady + Seconds(60));
}

TEST(TokenJsonForm, FractionOfASecondIsDropped)
{
    FixedClock clock;
    const QJsonObject json{{"value", "x"}, {"secs_from_epoch", 1700000012.9}};
    // 12.9 seconds ahead gives 12, so reading cuts the fraction instead of rounding it up to 13.
    EXPECT_EQ(http::tokenFromJson(json, clock.clock()).expiry, clock.steady + Seconds(12));
}

class TokenJson : public ::testing::TestWithParam<jsoncases::Case>
{
};

INSTANTIATE_TEST_SUITE_P(
    Objects, TokenJson,
    ::testing::Values(jsoncases::Case{R"({"value":"x","secs_from_epoch":12})", Error::None, ""},
                      jsoncases::Case{R"({"secs_from_epoch":12})", Error::MissingNode, "value"},
                      jsoncases::Case{R"({"value":"x"})", Error::MissingNode, "secs_from_epoch"},
                      jsoncases::Case{R"({"value":"x","secs_from_epoch":"12"})", Error::UnexpectedType,
                                      "secs_from_epoch"},
                      jsoncases::Case{R"({"value":5,"secs_from_epoch":12})", Error::UnexpectedType, "value"},
                      jsoncases::Case{R"([])", Error::UnexpectedType, "<none>"}));

TEST_P(TokenJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [](const QJsonValue& value) {
        // Only the value is compared, because this converter is given no clock and the expiry
        // would depend on when the test runs.
        EXPECT_EQ(FromJsonConverter<http::Token>::get(value).value, "x");
    });
}

// Both tokens have the same inner keys, so the outer key has to be part of the path to tell which
// one is broken. A token that is absent altogether is reported by its outer key alone.
TEST(AuthTokensJson, ErrorPathNamesTheToken)
{
    jsoncases::expectRead(R"({"access_token":{"value":"a","secs_from_epoch":1},"refresh_token":{"value":"r"}})",
                          Error::MissingNode, "refresh_token > secs_from_epoch", [](const QJsonValue& value) {
                              FromJsonConverter<http::AuthTokens>::get(value);
                          });
    jsoncases::expectRead(R"({"refresh_token":{"value":"r","secs_from_epoch":1}})", Error::MissingNode,
                          "access_token",
                          [](const QJsonValue& value) { FromJsonConverter<http::AuthTokens>::get(value); });
}

TEST(AuthTokensJson, LoginAnswerBody)
{
    const auto tokens = http::parseAuthResponseBody(
        R"({"access_token":{"value":"a","secs_from_epoch":1},"refresh_token":{"value":"r","secs_from_epoch":2}})");
    EXPECT_EQ(tokens.accessToken.value, "a");
    EXPECT_EQ(tokens.refreshToken.value, "r");
    // Text that is no JSON and JSON that lacks a token fail with different exceptions. Both tokens
    // are required; an access token alone is not enough.
    EXPECT_THROW(http::parseAuthResponseBody("{not json"), exception::json::InvalidJson);
    EXPECT_THROW(http::parseAuthResponseBody(R"({"access_token":{"value":"a","secs_from_epoch":1}})"),
                 exception::json::MissingNode);
}

TEST(UserTokensJson, UnreadableEntriesAreDroppedAndOthersKept)
{
    FixedClock clock;
    // Only admin is complete: operator has no refresh token and viewer is not an object.
    const QJsonObject json{
        {"admin", QJsonObject{{"access_token", QJsonObject{{"value", "a1"}, {"secs_from_epoch", 1700000100.0}}},
                              {"refresh_token", QJsonObject{{"value", "r1"}, {"secs_from_epoch", 1700000200.0}}}}},
        {"operator", QJsonObject{{"access_token", QJsonObject{{"value", "a2"}, {"secs_from_epoch", 1.0}}}}},
        {"viewer", QJsonValue("junk")},
    };
    const http::UserTokens users = http::userTokensFromJson(json, clock.clock());
    ASSERT_EQ(users.size(), 1u);
    const auto& admin = users.at("admin");
    EXPECT_EQ(admin.accessToken.value, "a1");
    // 1700000100 lies 100 seconds after the wall time of the clock, and the steady expiry keeps
    // that distance.
    EXPECT_EQ(admin.accessToken.expiry, clock.steady + Seconds(100));
    EXPECT_EQ(admin.refreshToken.value, "r1");
    // Writing with the same clock gives back the numbers that were read, and the dropped users do
    // not reappear.
    EXPECT_EQ(http::userTokensToJson(users, clock.clock()).toObject(), (QJsonObject{{"admin", json.value("admin")}}));
    // The tolerance covers single entries only; a root that is not an object still throws.
    EXPECT_THROW(FromJsonConverter<http::UserTokens>::get(QJsonArray()), exception::json::UnexpectedType);
}

http::Permissions groupsOf(std::initializer_list<const char*> names)
{
    http::Permissions permissions;
    for (const char* name : names)
    {
        permissions.groups.insert(QString::fromUtf8(name));
    }
    return permissions;
}

// One common group is enough for a match. An empty set matches nothing, not even another empty
// set, so missing groups never grant anything. UNAUTHORIZED counts even when it stands beside
// other groups.
TEST(PermissionsSet, MatchUnauthorizedAndEmpty)
{
    EXPECT_TRUE(groupsOf({"ADMIN"}).match(groupsOf({"OPERATOR", "ADMIN"})));
    EXPECT_FALSE(groupsOf({"ADMIN"}).match(groupsOf({"OPERATOR"})));
    EXPECT_FALSE(groupsOf({}).match(groupsOf({})));
    EXPECT_FALSE(groupsOf({}).match(groupsOf({"ADMIN"})));
    EXPECT_TRUE(groupsOf({}).empty());
    EXPECT_FALSE(groupsOf({"ADMIN"}).empty());
    EXPECT_TRUE(groupsOf({"ADMIN", "UNAUTHORIZED"}).unauthorized());
    EXPECT_FALSE(groupsOf({"ADMIN"}).unauthorized());
    EXPECT_EQ(http::Permissions::UNAUTHORIZED, "UNAUTHORIZED");
}

TEST(PermissionsSet, JsonRoundTripAndErrors)
{
    const http::Permissions permissions = groupsOf({"ADMIN", "OPERATOR"});
    const QJsonValue json = ToJsonConverter<http::Permissions>::convert(permissions);
    EXPECT_EQ(json.toObject().value("groups").toArray().size(), 2);
    EXPECT_EQ(FromJsonConverter<http::Permissions>::get(json).groups, permissions.groups);
    // The 1 in the path is the zero-based index of the bad element, not its value, which happens
    // to be 1 as well.
    jsoncases::expectRead(R"({"groups":["A",1]})", Error::UnexpectedType, "groups > 1",
                          [](const QJsonValue& value) { FromJsonConverter<http::Permissions>::get(value); });
    jsoncases::expectRead(R"({})", Error::MissingNode, "groups",
                          [](const QJsonValue& value) { FromJsonConverter<http::Permissions>::get(value); });
}

// The two failures have unrelated exception types in yaml-cpp, neither derived from the other, so
// EXPECT_THROW can tell a missing key from a value that cannot be converted.
enum class YamlOutcome
{
    Read,
    BadConversion,
    InvalidNode,
};

struct YamlCase
{
    const char* yaml;
    YamlOutcome outcome;
    const char* host;
    int port;
};

std::ostream& operator<<(std::ostream& os, const YamlCase& c)
{
    return os << c.yaml;
}

class ConnectionSettingsYaml : public ::testing::TestWithParam<YamlCase>
{
};

TEST_P(ConnectionSettingsYaml, ReadsOrThrows)
{
    const auto& c = GetParam();
    // Loading stands outside the checks for exceptions, so a row with broken YAML syntax fails the
    // test instead of passing for a conversion error.
    const YAML::Node node = YAML::Load(c.yaml);
    switch (c.outcome)
    {
    case YamlOutcome::Read:
    {
        const auto settings = node.as<http::ConnectionSettings>();
        EXPECT_EQ(settings.host.toStdString(), c.host);
        EXPECT_EQ(settings.port, c.port);
        break;
    }
    case YamlOutcome::BadConversion:
        EXPECT_THROW(node.as<http::ConnectionSettings>(), YAML::BadConversion);
        break;
    case YamlOutcome::InvalidNode:
        EXPECT_THROW(node.as<http::ConnectionSettings>(), YAML::InvalidNode);
        break;
    }
}

// 65535 is the highest port and still accepted; 70000 is refused rather than wrapped to 4464.
// "80a" is not read as 80. In the last row the host key exists but holds null, so it is a bad
// conversion, while the two rows before it lack a key and give InvalidNode.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ConnectionSettingsYaml,
    ::testing::Values(YamlCase{"{host: 127.0.0.1, port: 9000}", YamlOutcome::Read, "127.0.0.1", 9000},
                      YamlCase{"{host: h, port: 65535}", YamlOutcome::Read, "h", 65535},
                      YamlCase{"{host: h, port: 70000}", YamlOutcome::BadConversion, "", 0},
                      YamlCase{"{host: h, port: 80a}", YamlOutcome::BadConversion, "", 0},
                      YamlCase{"{host: h, port: [80]}", YamlOutcome::BadConversion, "", 0},
                      YamlCase{"{host: h}", YamlOutcome::InvalidNode, "", 0},
                      YamlCase{"{port: 80}", YamlOutcome::InvalidNode, "", 0},
                      YamlCase{"{host: , port: 80}", YamlOutcome::BadConversion, "", 0}));

TEST(ConnectionSettingsYamlForm, EncodesHostThenPort)
{
    const YAML::Node node = YAML::convert<http::ConnectionSettings>::encode({QStringLiteral("dev.local"), 8080});
    YAML::Emitter out;
    out << node;
    // The emitter writes keys in the order in which they were inserted, so this fixes the order as
    // well as the text.
    EXPECT_STREQ(out.c_str(), "host: dev.local\nport: 8080");
    const auto back = node.as<http::ConnectionSettings>();
    EXPECT_EQ(back, (http::ConnectionSettings{QStringLiteral("dev.local"), 8080}));
}

// Both operators are called by name, and the last line checks that != is false for equal settings,
// which an operator that is true for everything would fail.
TEST(ConnectionSettings, EqualityIsCaseSensitive)
{
    const http::ConnectionSettings lower{QStringLiteral("host"), 80};
    EXPECT_TRUE(lower == (http::ConnectionSettings{QStringLiteral("host"), 80}));
    EXPECT_TRUE(lower != (http::ConnectionSettings{QStringLiteral("HOST"), 80}));
    EXPECT_TRUE(lower != (http::ConnectionSettings{QStringLiteral("host"), 81}));
    EXPECT_FALSE(lower != (http::ConnectionSettings{QStringLiteral("host"), 80}));
}

// Header fields as a raw client sends them to the HTTP server on 127.0.0.1: their names and the Connection list.
class HttpFields : public ::testing::Test
{
protected:
    // Port 0 lets the system pick a free port, so tests ask server->port() once the server
    // listens. The route carries the UNAUTHORIZED group and is reached without credentials, which
    // leaves the outcome to the header fields under test.
    void SetUp() override
    {
        server = std::make_unique<http::HttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr);
        server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("open"),
                                         http::Permissions{{QStringLiteral("UNAUTHORIZED")}}},
                         http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        server->listen();
    }

    std::unique_ptr<http::HttpServer> server;
};

// A complete second request, sent in the same write as the one under test. Whether it is answered
// shows if the server went on reading the connection.
const std::string behind = "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The Connection fields of an answer's head, whatever the case of their names.
std::vector<std::string> connectionFields(const std::string& head)
{
    std::string lower = head;
    // Lowering keeps the length, so positions found in the copy are valid in the original, from
    // which the value is taken with its case intact. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> values;
    // The line break in the search text ties the match to the start of a line, so a name that
    // merely ends in "connection" is not counted.
    for (std::size_t at = lower.find("\r\nconnection:"); at != std::string::npos;
         at = lower.find("\r\nconnection:", at + 1))
    {
        // The search text is 13 characters long, and the 14th is the blank after the colon.
        // Further blanks are removed below.
        const std::size_t start = at + 14;
        std::string value = head.substr(start, head.find("\r\n", start) - start);
        value.erase(0, value.find_first_not_of(' '));
        values.push_back(value);
    }
    return values;
}

// A field name that is not a token: nothing after it can be read as the client meant.
struct FieldNameCase
{
    const char* name;
    std::string fields;
};

std::ostream& operator<<(std::ostream& os, const FieldNameCase& c)
{
    return os << c.name;
}

// Built by count, since a C string of "\0" would end before its first character and add nothing.
const std::string nul(1, '\0');

// HttpFields already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HttpFieldNames : public HttpFields, public ::testing::WithParamInterface<FieldNameCase>
{
};

// Answered 400 with one "Connection: close", and the connection closes: the request behind is never answered.
TEST_P(HttpFieldNames, ThatAreNoTokensAreRefusedAndTheConnectionCloses)
{
    rawhttp::RawClient client(server->port());
    // The line break after the fields forms the blank line that ends the head, so the second
    // request starts right behind it.
    ASSERT_TRUE(client.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n" + GetParam().fields + "\r\n" + behind));
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->head << answer->body;
    EXPECT_EQ(connectionFields(answer->head), std::vector<std::string>{"close"}) << answer->head;
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
    // The connection has already ended, so nothing more can arrive and no waiting time is needed.
    // The order of these two checks matters for that.
    EXPECT_FALSE(client.answer(std::chrono::milliseconds(0))) << "the request behind was answered";
}

// Parentheses, slashes, control characters and non-ASCII bytes are not allowed in an HTTP token.
// The last row is different: "host" is a proper name, but names are compared without regard to
// case, so it is a second Host in the same request.
INSTANTIATE_TEST_SUITE_P(
    Refused, HttpFieldNames,
    ::testing::Values(
        // The length a NUL hides would leave the body to be read as the next request.
        FieldNameCase{"NulInContentLength", "Content-Length" + nul + ": 5\r\n"},
        FieldNameCase{"NulHostBesideHost", "Host" + nul + ": a\r\n"},
        FieldNameCase{"NulAtTheStart", nul + "X: a\r\n"},
        FieldNameCase{"DeleteInAName", "X-A\x7f: a\r\n"},
        FieldNameCase{"NonAsciiInAName", "X-\xc3\xa4: a\r\n"},
        FieldNameCase{"DelimiterInAName", "X(a): a\r\n"},
        FieldNameCase{"SlashInAName", "X/a: a\r\n"},
        FieldNameCase{"SecondHostOfAnotherCase", "host: b\r\n"}),
    [](const ::testing::TestParamInfo<FieldNameCase>& info) { return std::string(info.param.name); });

// A Connection list and whether the connection ends after the answer.
struct ConnectionCase
{
    const char* name;
    std::string version;
    std::string fields;
    bool closes;
};

std::ostream& operator<<(std::ostream& os, const ConnectionCase& c)
{
    return os << c.name;
}

class HttpConnectionLists : public HttpFields, public ::testing::WithParamInterface<ConnectionCase>
{
};

// "close" in any case and at any place of any Connection field ends the connection after the answer, which says
// so in one field; else the request behind is answered too, and a kept answer carries no Connection field.
TEST_P(HttpConnectionLists, CloseTheConnectionOnTheCloseToken)
{
    const ConnectionCase& c = GetParam();
    rawhttp::RawClient client(server->port());
    ASSERT_TRUE(client.send("GET /api/v1/open " + c.version + "\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n" + behind));
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->head << answer->body;
    if (c.closes)
    {
        EXPECT_EQ(connectionFields(answer->head), std::vector<std::string>{"close"}) << answer->head;
        EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
        EXPECT_FALSE(client.answer(std::chrono::milliseconds(0))) << "the request behind was answered";
        return;
    }
    EXPECT_EQ(connectionFields(answer->head), std::vector<std::string>{}) << answer->head;
    // The second call reads the next answer from the same connection, which proves that it stayed
    // open.
    const auto second = client.answer();
    ASSERT_TRUE(second) << "the request behind was not answered";
    EXPECT_EQ(second->status, 200) << second->head;
}

// Without a Connection field the version decides: 1.1 stays open and 1.0 closes unless keep-alive
// is asked for. A close token wins over keep-alive in both versions, also when it stands in a
// second field. Tokens count only as whole words, so "closed" and "x-close" do nothing, and the
// empty element after the last comma in "foo,close," does no harm.
INSTANTIATE_TEST_SUITE_P(
    Lists, HttpConnectionLists,
    ::testing::Values(ConnectionCase{"Close", "HTTP/1.1", "Connection: close\r\n", true},
                      ConnectionCase{"CloseCapitalised", "HTTP/1.1", "Connection: Close\r\n", true},
                      ConnectionCase{"CloseInCapitals", "HTTP/1.1", "Connection: CLOSE\r\n", true},
                      ConnectionCase{"KeepAliveThenClose", "HTTP/1.1", "Connection: keep-alive, close\r\n", true},
                      ConnectionCase{"OtherThenClose", "HTTP/1.1", "Connection: foo, close\r\n", true},
                      ConnectionCase{"CloseWithoutBlanks", "HTTP/1.1", "Connection: foo,close,\r\n", true},
                      ConnectionCase{"CloseInASecondField", "HTTP/1.1",
                                     "Connection: keep-alive\r\nConnection: close\r\n", true},
                      ConnectionCase{"KeepAlive", "HTTP/1.1", "Connection: keep-alive\r\n", false},
                      ConnectionCase{"WordsHoldingClose", "HTTP/1.1", "Connection: closed, x-close\r\n", false},
                      ConnectionCase{"None", "HTTP/1.1", "", false},
                      ConnectionCase{"OldVersion", "HTTP/1.0", "", true},
                      ConnectionCase{"OldVersionKeptAlive", "HTTP/1.0", "Connection: Keep-Alive\r\n", false},
                      ConnectionCase{"OldVersionKeptAliveLowerCase", "HTTP/1.0", "Connection: keep-alive\r\n", false},
                      ConnectionCase{"OldVersionKeptAliveThenClosed", "HTTP/1.0", "Connection: keep-alive, close\r\n",
                                     true}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return std::string(info.param.name); });

// A body left unread closes the connection as the client's "Close" does: one field says it.
TEST_F(HttpFields, ClosingForTwoReasonsGivesOneConnectionField)
{
    rawhttp::RawClient client(server->port());
    // The length of 2 covers just the "{}", so the second request begins directly after the body.
    // If the server read on, it would find a well-formed request and answer it.
    ASSERT_TRUE(client.send("GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Close\r\n"
                            "Content-Length: 2\r\n\r\n{}"
                            + behind));
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(connectionFields(answer->head), std::vector<std::string>{"close"}) << answer->head;
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
    EXPECT_FALSE(client.answer(std::chrono::milliseconds(0))) << "the request behind was answered";
}

} // namespace httpvocabularytest
