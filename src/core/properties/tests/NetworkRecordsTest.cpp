/*
 * Checks how network addresses and RTSP settings are read from and written to JSON and YAML. Table
 * rows feed parameterized tests: a good row is compared field by field, a bad row must fail in the
 * stated way. JSON failures are matched by error kind and key path, YAML failures by the yaml-cpp
 * exception base class. Separate tests cover writing, by looking at the produced document and then
 * reading it back to an equal object.
 */
#include "core/properties/NetworkAddressVsJson.h"
#include "core/properties/NetworkAddressVsYaml.h"
#include "core/properties/RtspEntrySettingsVsJson.h"
#include "core/properties/RtspEntrySettingsVsYaml.h"

#include "testsupport/JsonCases.h"

#include <QJsonObject>

#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

#include <optional>

using jsoncases::Case;
using jsoncases::Error;
using Address = qelcore::NetworkAddress;
using qelcore::RtspEntrySettings;
using zef::gst::RtspProtocols;

namespace {

// ---- Address JSON

struct NetworkAddressCase
{
    const char* json;
    // Error::None marks a row that must read. In the other rows get throws before the comparisons,
    // so their host and port are fillers.
    Error error;
    const char* keyPath;
    const char* host;
    int port;
};

// googletest prints a row through this operator when a test fails. It is found by
// argument-dependent lookup, so it has to stay in the namespace of the struct.
std::ostream& operator<<(std::ostream& os, const NetworkAddressCase& c)
{
    return os << c.json;
}

class NetworkAddressJson : public ::testing::TestWithParam<NetworkAddressCase>
{
};

// Runs the converter inside expectRead, which gets the expected error and key path; the lambda's
// comparisons are reached when get returns.
TEST_P(NetworkAddressJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [&c](const QJsonValue& value) {
        const auto address = FromJsonConverter<Address>::get(value);
        EXPECT_EQ(address.host.toStdString(), c.host);
        EXPECT_EQ(address.port, c.port);
    });
}

// The prefix makes the full suite name Objects/NetworkAddressJson, apart from the plain TEST suite
// of the same name. The rows fix the port rules: 0 and 65535 are the accepted ends, 80.9 is cut to
// 80, and the text "80" is a type error rather than a number. A null host is a type error here,
// unlike the RTSP host, where null reads as empty.
INSTANTIATE_TEST_SUITE_P(
    Objects, NetworkAddressJson,
    ::testing::Values(NetworkAddressCase{R"({"host":"10.0.0.2","port":8080})", Error::None, "", "10.0.0.2", 8080},
                      NetworkAddressCase{R"({"host":"a","port":0})", Error::None, "", "a", 0},
                      NetworkAddressCase{R"({"host":"a","port":65535})", Error::None, "", "a", 65535},
                      NetworkAddressCase{R"({"host":"a","port":80.9})", Error::None, "", "a", 80},
                      NetworkAddressCase{R"({"host":"","port":1})", Error::None, "", "", 1},
                      // out of range is an error, never wrapped to another port
                      NetworkAddressCase{R"({"host":"a","port":65536})", Error::UnexpectedValue, "port", "", 0},
                      NetworkAddressCase{R"({"host":"a","port":70000})", Error::UnexpectedValue, "port", "", 0},
                      NetworkAddressCase{R"({"host":"a","port":-1})", Error::UnexpectedValue, "port", "", 0},
                      NetworkAddressCase{R"({"host":"a","port":1e12})", Error::UnexpectedValue, "port", "", 0},
                      NetworkAddressCase{R"({"host":"a","port":"80"})", Error::UnexpectedType, "port", "", 0},
                      NetworkAddressCase{R"({"host":"a"})", Error::MissingNode, "port", "", 0},
                      NetworkAddressCase{R"({"port":80})", Error::MissingNode, "host", "", 0},
                      NetworkAddressCase{R"({"host":null,"port":80})", Error::UnexpectedType, "host", "", 0},
                      NetworkAddressCase{R"({"host":5,"port":80})", Error::UnexpectedType, "host", "", 0},
                      NetworkAddressCase{R"([])", Error::UnexpectedType, "<none>", "", 0},
                      NetworkAddressCase{R"("a:80")", Error::UnexpectedType, "<none>", "", 0}));

// Compares the whole object, so an extra key would fail as well as a wrong one, then reads it back
// to show that both directions agree.
TEST(NetworkAddressJson, WritesHostAndPort)
{
    const Address address{QStringLiteral("camera.local"), 554};
    const QJsonValue json = ToJsonConverter<Address>::convert(address);
    EXPECT_EQ(json.toObject(), (QJsonObject{{"host", "camera.local"}, {"port", 554}}));
    EXPECT_EQ(FromJsonConverter<Address>::get(json), address);
}

// Hosts compare case-sensitively: "h" and "H" are different addresses.
TEST(NetworkAddress, EqualityOverHostAndPort)
{
    const Address a{QStringLiteral("h"), 1};
    EXPECT_EQ(a, (Address{QStringLiteral("h"), 1}));
    EXPECT_NE(a, (Address{QStringLiteral("H"), 1}));
    EXPECT_NE(a, (Address{QStringLiteral("h"), 2}));
}

// ---- Address YAML

struct YamlCase
{
    const char* yaml;
    // False means that decoding must throw; host and port are then not looked at.
    bool ok;
    const char* host;
    int port;
};

std::ostream& operator<<(std::ostream& os, const YamlCase& c)
{
    return os << c.yaml;
}

class NetworkAddressYaml : public ::testing::TestWithParam<YamlCase>
{
};

// Uses node.as, the way callers reach the converter, so the test also covers yaml-cpp's lookup of
// the convert specialization.
TEST_P(NetworkAddressYaml, DecodesOrThrowsYamlException)
{
    const auto& c = GetParam();
    // Loading stays outside EXPECT_THROW, so a row with broken YAML syntax fails the test instead
    // of passing as a decoding error.
    const YAML::Node node = YAML::Load(c.yaml);
    if (c.ok)
    {
        const auto address = node.as<Address>();
        EXPECT_EQ(address.host.toStdString(), c.host);
        EXPECT_EQ(address.port, c.port);
    }
    else
    {
        EXPECT_THROW(node.as<Address>(), YAML::Exception);
    }
}

// A port must be a whole scalar in 0..65535: 65536, -1, 80x and the list [80] are refused. Both
// keys are required here. The second row carries non-ASCII UTF-8 bytes, which must come back
// unchanged.
INSTANTIATE_TEST_SUITE_P(Maps, NetworkAddressYaml,
                         ::testing::Values(YamlCase{"{host: 10.1.1.1, port: 8080}", true, "10.1.1.1", 8080},
                                           YamlCase{"{host: \"\xd0\xba\xd0\xb0\xd0\xbc\", port: 0}", true,
                                                    "\xd0\xba\xd0\xb0\xd0\xbc", 0},
                                           YamlCase{"{host: a, port: 65535}", true, "a", 65535},
                                           YamlCase{"{host: a, port: 65536}", false, "", 0},
                                           YamlCase{"{host: a, port: -1}", false, "", 0},
                                           YamlCase{"{host: a, port: 80x}", false, "", 0},
                                           YamlCase{"{host: a, port: [80]}", false, "", 0},
                                           YamlCase{"{host: a}", false, "", 0},
                                           YamlCase{"{port: 80}", false, "", 0},
                                           YamlCase{"{host: [a], port: 80}", false, "", 0}));

TEST(NetworkAddressYaml, EncodeDecodeRoundTrip)
{
    const Address address{QStringLiteral("host.example"), 443};
    const YAML::Node node = YAML::convert<Address>::encode(address);
    EXPECT_EQ(node["host"].as<std::string>(), "host.example");
    // Read as text to see the scalar as it is written, a plain decimal number.
    EXPECT_EQ(node["port"].as<std::string>(), "443");
    // Dump and Load send the node through real YAML text, which a decode of the same node would
    // skip.
    EXPECT_EQ(YAML::Load(YAML::Dump(node)).as<Address>(), address);
}

// ---- RtspEntrySettings JSON

constexpr const char* base = R"("path":"stream1","login":"user","password":"secret")";

// Puts the row's own members before the required path, login and password. For example "port":554
// becomes {"port":554,"path":"stream1","login":"user","password":"secret"}.
std::string withBase(const std::string& members)
{
    // The comma is left out for empty members, since a leading comma is not valid JSON.
    return "{" + members + (members.empty() ? "" : ",") + base + "}";
}

struct RtspCase
{
    // Owns its text, because withBase returns a temporary string that a plain pointer would
    // outlive.
    std::string json;
    Error error;
    const char* keyPath;
    const char* host;
    int port;
    // Flags as a number: udp is 1, udp-mcast 2 and tcp 4, so "tcp+udp" is 5 and the default pair
    // 6.
    int protocols;
};

std::ostream& operator<<(std::ostream& os, const RtspCase& c)
{
    return os << c.json;
}

class RtspEntrySettingsJson : public ::testing::TestWithParam<RtspCase>
{
};

// Path, login and password are compared with the constants in base, so a row that is meant to read
// has to be built by withBase.
TEST_P(RtspEntrySettingsJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [&c](const QJsonValue& value) {
        const auto settings = FromJsonConverter<RtspEntrySettings>::get(value);
        EXPECT_EQ(settings.host.toStdString(), c.host);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(static_cast<int>(settings.protocols), c.protocols);
        EXPECT_EQ(settings.path.toStdString(), "stream1");
        EXPECT_EQ(settings.login.toStdString(), "user");
        EXPECT_EQ(settings.password.toStdString(), "secret");
    });
}

// Host and protocols may be absent or null, giving an empty host and the default 6. An unknown
// protocol name such as "TCP" also gives 6, while a number in its place is a type error. Rows
// about a missing path, login or password spell out the whole object, because withBase would add
// the key back.
INSTANTIATE_TEST_SUITE_P(
    Objects, RtspEntrySettingsJson,
    ::testing::Values(
        RtspCase{withBase(R"("host":"cam","port":554,"protocols":"udp")"), Error::None, "", "cam", 554, 1},
        RtspCase{withBase(R"("host":"cam","port":554)"), Error::None, "", "cam", 554, 6},
        RtspCase{withBase(R"("port":554)"), Error::None, "", "", 554, 6},
        RtspCase{withBase(R"("host":null,"port":554,"protocols":null)"), Error::None, "", "", 554, 6},
        RtspCase{withBase(R"("host":"cam","port":554,"protocols":"tcp+udp")"), Error::None, "", "cam", 554, 5},
        RtspCase{withBase(R"("host":"cam","port":554,"protocols":"TCP")"), Error::None, "", "cam", 554, 6},
        RtspCase{withBase(R"("host":"cam","port":554,"protocols":"")"), Error::None, "", "cam", 554, 6},
        RtspCase{withBase(R"("host":"cam","port":65536)"), Error::UnexpectedValue, "port", "", 0, 0},
        RtspCase{withBase(R"("host":"cam","port":-5)"), Error::UnexpectedValue, "port", "", 0, 0},
        RtspCase{withBase(R"("host":"cam","port":"554")"), Error::UnexpectedType, "port", "", 0, 0},
        RtspCase{withBase(R"("host":"cam")"), Error::MissingNode, "port", "", 0, 0},
        RtspCase{withBase(R"("host":7,"port":554)"), Error::UnexpectedType, "host", "", 0, 0},
        RtspCase{withBase(R"("port":554,"protocols":4)"), Error::UnexpectedType, "protocols", "", 0, 0},
        RtspCase{R"({"port":554,"path":"p","login":"l"})", Error::MissingNode, "password", "", 0, 0},
        RtspCase{R"({"port":554,"path":"p","password":"x"})", Error::MissingNode, "login", "", 0, 0},
        RtspCase{R"({"port":554,"login":"l","password":"x"})", Error::MissingNode, "path", "", 0, 0},
        RtspCase{R"({"port":554,"path":null,"login":"l","password":"x"})", Error::UnexpectedType, "path", "", 0,
                 0},
        RtspCase{"[1]", Error::UnexpectedType, "<none>", "", 0, 0}));

TEST(RtspEntrySettingsJson, WritesAllKeysAndReadsBack)
{
    RtspEntrySettings settings;
    settings.host = QStringLiteral("10.0.0.5");
    settings.port = 8554;
    settings.path = QStringLiteral("live/main");
    settings.login = QStringLiteral("admin");
    settings.password = QStringLiteral("p@ss");
    // Sets the three flags, 4 + 1 + 2 = 7. The expected text "tcp+udp+udp-mcast" shows that the
    // names are not written in the order of the flag values.
    settings.protocols = RtspProtocols::Tcp | RtspProtocols::Udp | RtspProtocols::UdpMcast;

    const QJsonValue json = ToJsonConverter<RtspEntrySettings>::convert(settings);
    EXPECT_EQ(json.toObject(), (QJsonObject{{"host", "10.0.0.5"},
                                            {"port", 8554},
                                            {"path", "live/main"},
                                            {"login", "admin"},
                                            {"password", "p@ss"},
                                            {"protocols", "tcp+udp+udp-mcast"}}));
    // Relies on operator== covering the fields; one left out there would go unnoticed here.
    EXPECT_EQ(FromJsonConverter<RtspEntrySettings>::get(json), settings);
}

// Fixes the default protocols at 6, the value the converters' tests expect when the key is absent,
// then changes one field at a time to see that equality notices it.
TEST(RtspEntrySettings, DefaultsAndEquality)
{
    const RtspEntrySettings settings;
    EXPECT_TRUE(settings.host.isEmpty());
    EXPECT_EQ(settings.port, 0);
    EXPECT_EQ(static_cast<int>(settings.protocols), 6);

    auto other = settings;
    EXPECT_EQ(settings, other);
    other.protocols = RtspProtocols::Tcp;
    EXPECT_NE(settings, other);
    // Restores the protocols first, so that the password is the one difference left.
    other = settings;
    other.password = QStringLiteral("x");
    EXPECT_NE(settings, other);
}

// ---- RtspEntrySettings YAML

TEST(RtspEntrySettingsYaml, EncodesInOrderAndRoundTrips)
{
    RtspEntrySettings settings;
    settings.host = QStringLiteral("cam");
    settings.port = 554;
    settings.path = QStringLiteral("s1");
    settings.login = QStringLiteral("u");
    settings.password = QStringLiteral("p");
    // Given as udp then tcp, yet written "tcp+udp": flags keep no order, the text order comes from
    // protocolsToString.
    settings.protocols = RtspProtocols::Udp | RtspProtocols::Tcp;

    const YAML::Node node = YAML::convert<RtspEntrySettings>::encode(settings);
    std::vector<std::string> keys;
    // yaml-cpp walks a map in insertion order, so the collected keys show the order of the
    // assignments in encode. Moving a line there changes the written document and fails this test.
    for (const auto& entry : node)
        keys.push_back(entry.first.as<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"host", "path", "port", "login", "password", "protocols"}));
    EXPECT_EQ(node["protocols"].as<std::string>(), "tcp+udp");
    EXPECT_EQ(YAML::Load(YAML::Dump(node)).as<RtspEntrySettings>(), settings);
}

struct RtspYamlCase
{
    const char* yaml;
    // False means that decode must throw; the fields after it are then ignored.
    bool ok;
    // expected fields when decoded over a target that holds "old" values
    const char* host;
    int port;
    const char* login;
    const char* password;
    // Flags as a number; 1 is the udp that the target held before decoding.
    int protocols;
};

std::ostream& operator<<(std::ostream& os, const RtspYamlCase& c)
{
    return os << c.yaml;
}

class RtspEntrySettingsYaml : public ::testing::TestWithParam<RtspYamlCase>
{
};

// Calls decode directly on a prepared target. node.as would start from a default-constructed
// object and could not show that an absent key keeps the old value.
TEST_P(RtspEntrySettingsYaml, DecodesOverTargetOrThrows)
{
    const auto& c = GetParam();
    // Path and port are not prepared, since both keys are required and get overwritten on success.
    RtspEntrySettings target;
    target.host = QStringLiteral("old-host");
    target.login = QStringLiteral("old-login");
    target.password = QStringLiteral("old-password");
    target.protocols = RtspProtocols::Udp;

    const YAML::Node node = YAML::Load(c.yaml);
    if (!c.ok)
    {
        EXPECT_THROW(YAML::convert<RtspEntrySettings>::decode(node, target), YAML::Exception);
        // The target is not compared after a throw, because fields read before the failure may
        // already be replaced.
        return;
    }
    EXPECT_TRUE(YAML::convert<RtspEntrySettings>::decode(node, target));
    EXPECT_EQ(target.host.toStdString(), c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.path.toStdString(), "p");
    EXPECT_EQ(target.login.toStdString(), c.login);
    EXPECT_EQ(target.password.toStdString(), c.password);
    EXPECT_EQ(static_cast<int>(target.protocols), c.protocols);
}

// With just path and port, the old host, login, password and protocols stay. A present but unknown
// protocol name is different: "TCP" replaces the old 1 with the default 6. The failing rows drop a
// required key, pass a port over 65535, or give a list or map where a text is expected.
INSTANTIATE_TEST_SUITE_P(
    Maps, RtspEntrySettingsYaml,
    ::testing::Values(
        RtspYamlCase{"{host: h, path: p, port: 554, login: u, password: w, protocols: udp-mcast}", true, "h", 554,
                     "u", "w", 2},
        RtspYamlCase{"{path: p, port: 554}", true, "old-host", 554, "old-login", "old-password", 1},
        RtspYamlCase{"{path: p, port: 554, password: w}", true, "old-host", 554, "old-login", "w", 1},
        RtspYamlCase{"{path: p, port: 554, protocols: TCP}", true, "old-host", 554, "old-login", "old-password", 6},
        RtspYamlCase{"{host: h, path: p, login: u}", false, "", 0, "", "", 0},
        RtspYamlCase{"{host: h, port: 554}", false, "", 0, "", "", 0},
        RtspYamlCase{"{path: p, port: 70000}", false, "", 0, "", "", 0},
        RtspYamlCase{"{path: [p], port: 554}", false, "", 0, "", "", 0},
        RtspYamlCase{"{path: p, port: 554, login: {a: b}}", false, "", 0, "", "", 0}));

} // namespace
