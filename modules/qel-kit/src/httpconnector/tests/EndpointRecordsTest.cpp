/*
 * Checks that endpoint settings (host and port) and login credentials are read from JSON and
 * written back as the tests expect. Each table row gives a JSON text, the error it should cause
 * and the key path that error should name; jsoncases::expectRead takes them with a callback that
 * converts the value and compares its fields. Plain tests beside the tables cover the default
 * endpoint, its usability check and the writing direction.
 */
#include "httpconnector/ConnectionSettingsVsJson.h"
#include "httpconnector/CredentialsVsJson.h"

#include "testsupport/JsonCases.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using jsoncases::Error;

namespace {

// Rows that expect an error put "" and 0 in host and port even where the JSON holds a host, so
// those two fields mean something only with Error::None.
struct EndpointCase
{
    const char* json;
    Error error;
    const char* keyPath;
    const char* host;
    int port;
};

// GoogleTest prints a failed row through this; without it the parameter would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const EndpointCase& c)
{
    return os << c.json;
}

class ConnectionSettingsJson : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P(ConnectionSettingsJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [&c](const QJsonValue& value) {
        const auto settings = FromJsonConverter<http::ConnectionSettings>::get(value);
        EXPECT_EQ(settings.host.toStdString(), c.host);
        EXPECT_EQ(settings.port, c.port);
    });
}

// Port bounds: 65535.7 loses its fraction and reads as 65535, while 65536 and -80 are refused. An
// empty host with port 0 still reads without error, as usability is a separate check.
INSTANTIATE_TEST_SUITE_P(
    Objects, ConnectionSettingsJson,
    ::testing::Values(EndpointCase{R"({"host":"10.0.0.1","port":8080})", Error::None, "", "10.0.0.1", 8080},
                      EndpointCase{R"({"host":"","port":0})", Error::None, "", "", 0},
                      EndpointCase{R"({"host":"h","port":65535.7})", Error::None, "", "h", 65535},
                      EndpointCase{R"({"host":"h","port":65536})", Error::UnexpectedValue, "port", "", 0},
                      EndpointCase{R"({"host":"h","port":-80})", Error::UnexpectedValue, "port", "", 0},
                      EndpointCase{R"({"host":"h","port":"80"})", Error::UnexpectedType, "port", "", 0},
                      EndpointCase{R"({"host":"h"})", Error::MissingNode, "port", "", 0},
                      EndpointCase{R"({"port":80})", Error::MissingNode, "host", "", 0},
                      EndpointCase{R"({"host":1,"port":80})", Error::UnexpectedType, "host", "", 0},
                      EndpointCase{R"(null)", Error::UnexpectedType, "<none>", "", 0}));

// Usable means both a host and a port: {"h", 0} and {"", 80} each lack one half, and port 1 is the
// lowest that passes.
TEST(ConnectionSettings, DefaultAndUsability)
{
    const http::ConnectionSettings empty;
    EXPECT_TRUE(empty.host.isEmpty());
    EXPECT_EQ(empty.port, 0);
    EXPECT_FALSE(http::testConnectionSettings(empty));
    EXPECT_FALSE(http::testConnectionSettings({QStringLiteral("h"), 0}));
    EXPECT_FALSE(http::testConnectionSettings({QString(), 80}));
    EXPECT_TRUE(http::testConnectionSettings({QStringLiteral("h"), 1}));
}

// The whole object is compared, so an extra key would fail too. A plain TEST may share the
// fixture's name because the table's rows run under the Objects/ prefix.
TEST(ConnectionSettingsJson, WritesHostAndPort)
{
    const http::ConnectionSettings settings{QStringLiteral("dev.local"), 9001};
    const QJsonValue json = ToJsonConverter<http::ConnectionSettings>::convert(settings);
    EXPECT_EQ(json.toObject(), (QJsonObject{{"host", "dev.local"}, {"port", 9001}}));
    const auto back = FromJsonConverter<http::ConnectionSettings>::get(json);
    EXPECT_EQ(back.host, settings.host);
    EXPECT_EQ(back.port, settings.port);
}

class CredentialsJson : public ::testing::TestWithParam<jsoncases::Case>
{
};

// The login is compared with a literal, so each row that reads without error must use "operator".
// The password must stay empty even for the row whose JSON has one.
TEST_P(CredentialsJson, ReadsLoginOnly)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [](const QJsonValue& value) {
        const auto credentials = FromJsonConverter<http::Credentials>::get(value);
        EXPECT_EQ(credentials.login.toStdString(), "operator");
        EXPECT_TRUE(credentials.password.isEmpty());
    });
}

INSTANTIATE_TEST_SUITE_P(Objects, CredentialsJson,
                         ::testing::Values(jsoncases::Case{R"({"login":"operator"})", Error::None, ""},
                                           jsoncases::Case{R"({"login":"operator","password":"x"})", Error::None, ""},
                                           jsoncases::Case{R"({"password":"x"})", Error::MissingNode, "login"},
                                           jsoncases::Case{R"({"login":null})", Error::UnexpectedType, "login"},
                                           jsoncases::Case{R"("operator")", Error::UnexpectedType, "<none>"}));

// Comparing the entire object makes a password under whatever key fail the test.
TEST(CredentialsJson, PasswordIsNeverWritten)
{
    const http::Credentials credentials{QStringLiteral("admin"), QStringLiteral("secret")};
    EXPECT_EQ(ToJsonConverter<http::Credentials>::convert(credentials).toObject(), (QJsonObject{{"login", "admin"}}));
}

} // namespace
