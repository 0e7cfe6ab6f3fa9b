/*
 * Tests a device record from its JSON form to its live network behaviour. The first half builds a
 * complete record as JSON, reads it, optionally changes it and compares what is written back, or
 * damages one member and checks the failure and its key path. The second half runs records against
 * fake device services and watches the login, the feed link, the action engine and the requests
 * that reach the fakes. Records in the JSON tests are disabled and point at quiet endpoints, so
 * those tests do not depend on a service. In the network tests the fake's answers must be set
 * before the record is built, since an enabled record starts its login from construction.
 */
#include "FakeDeviceService.h"
#include "FakePlatform.h"

#include "core/camera/ApiClientCamera.h"
#include "core/devices/Device.h"
#include "core/devices/DeviceAuthentication.h"
#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceGeneralSettingsVsJson.h"
#include "core/devices/DeviceSettings.h"
#include "core/devices/DeviceVsJson.h"
#include "core/radar/ApiClientRadar.h"
#include "core/radar/CameraSettingsVsJson.h"
#include "core/radar/RadarSettingsVsJson.h"
#include "core/video/detector/client/VideoDetectorApiAdapter.h"
#include "tav.action.engine/ActionEngine.h"

#include "httpconnector/ConnectionSettingsVsJson.h"
#include "httpconnector/CredentialsVsJson.h"
#include "httpconnector/TokenVsJson.h"
#include "rest/HttpWsConnection.h"
#include "testsupport/JsonCases.h"
#include "testsupport/LogCapture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace device_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using jsoncases::Failure;
using qelcore::Device;
using qelcore::DeviceAuthenticationState;
using qelcore::DeviceConnectionState;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// For waits on things that must happen. Checks that something does not happen pass 300 or 500 ms
// instead, as they have to sit out the whole time.
constexpr int waitMs = 5000;

// Endpoints nobody listens on: a record that is not started sends nothing to them.
const http::ConnectionSettings quietHttp{QStringLiteral("127.0.0.1"), 9};
// The three quiet endpoints differ in their port (9, 19 and 0), so a reader or writer that mixes
// up two of them fails the round trip.
const http::ConnectionSettings quietFeed{QStringLiteral("127.0.0.1"), 19};
const http::ConnectionSettings quietEngineFeed{QStringLiteral("127.0.0.1"), 0};

// The id is the one part that varies between the two stored cameras, which is what tells the
// client's copy from the record's own copy in the comparisons.
qelcore::CameraSettings storedCamera(const QString& id)
{
    qelcore::CameraSettings camera;
    camera.streams = {{QStringLiteral("main"), QStringLiteral("rtsp://10.0.0.5/1"), QStringLiteral("rtsp://10.0.0.5/2")}};
    camera.address = {QStringLiteral("10.0.0.5"), 8000};
    camera.connectionOn = true;
    camera.position = {QGeoCoordinate(55.5, 37.25, 140), 90};
    camera.model = QStringLiteral("PTZ-1");
    camera.id = id;
    return camera;
}

// Also used to build expected values: a test takes this, applies the same change as it made on the
// device, and compares the JSON.
qelcore::RadarSettings storedRadar()
{
    qelcore::RadarSettings radar(Model::SK_620);
    radar.id = QStringLiteral("radar-7");
    radar.frequency = Frequency::FREQ_5712;
    radar.extrapolTime = 12;
    return radar;
}

// A record as the registry writes it, with every one of its 13 members.
QJsonObject recordJson(const http::ConnectionSettings& network, const http::ConnectionSettings& wsNetwork,
                       const http::ConnectionSettings& engineFeed, bool enabled)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), QStringLiteral("dev-1"));
    object.insert(QStringLiteral("controller_id"), QStringLiteral("ctl-1"));
    object.insert(QStringLiteral("name"), QStringLiteral("North radar"));
    object.insert(QStringLiteral("enabled"), enabled);
    object.insert(QStringLiteral("network"), json::toJson(network));
    object.insert(QStringLiteral("ws_network"), json::toJson(wsNetwork));
    // The expiry is counted from now, so two calls do not give identical tokens. Tests therefore
    // compare against the very object they read, not against a second call.
    object.insert(QStringLiteral("refresh_token"),
                  json::toJson(http::Token{QStringLiteral("r-token"), std::chrono::steady_clock::now() + 24h}));
    object.insert(QStringLiteral("action_engine_ws"), json::toJson(engineFeed));
    // Only the login: a password is not part of the written form, and adding one here would break
    // the comparison in the AsRead case.
    object.insert(QStringLiteral("credentials"), QJsonObject{{QStringLiteral("login"), QStringLiteral("operator")}});
    object.insert(QStringLiteral("radar"), json::toJson(storedRadar()));
    object.insert(QStringLiteral("camera"), json::toJson(storedCamera(QStringLiteral("cam-client"))));
    object.insert(QStringLiteral("camera_device"), json::toJson(storedCamera(QStringLiteral("cam-device"))));
    object.insert(QStringLiteral("general"),
                  QJsonObject{{QStringLiteral("state"), QStringLiteral("ON")}, {QStringLiteral("id"), QStringLiteral("g-1")}});
    return object;
}

// Disabled, so reading it starts neither the login nor the link.
QJsonObject quietRecordJson()
{
    return recordJson(quietHttp, quietFeed, quietEngineFeed, false);
}

// The member set to the JSON text, or removed when there is no text.
void setMember(QJsonObject& object, const char* key, const char* valueJson)
{
    // A null pointer and the text "null" are different cases: the first removes the member, the
    // second stores a JSON null under the key.
    if (valueJson == nullptr) {
        object.remove(QString::fromLatin1(key));
    } else {
        object.insert(QString::fromLatin1(key), jsoncases::parse(valueJson));
    }
}

// Whole seconds of the same expiry may differ by one after a trip through the steady clock.
void expectSameToken(const QJsonValue& written, const QJsonValue& read)
{
    EXPECT_EQ(written[QStringLiteral("value")], read[QStringLiteral("value")]);
    EXPECT_LE(std::abs(written[QStringLiteral("secs_from_epoch")].toDouble()
                       - read[QStringLiteral("secs_from_epoch")].toDouble()),
              1.0);
}

// Takes its argument by value, so the caller's object keeps its token for the separate comparison.
QJsonObject withoutToken(QJsonObject object)
{
    object.remove(QStringLiteral("refresh_token"));
    return object;
}

struct RoundTripCase
{
    const char* name;
    const char* key;
    // The member's JSON; nullptr removes it. Ignored without a key.
    const char* valueJson;
    // What is done to the record before it is written.
    std::function<void(Device&)> change;
    // What the written form then holds instead of the form read.
    std::function<void(QJsonObject&)> expect;
};

// Lets GoogleTest print a case by its name; the struct also holds function objects, which have no
// readable form.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c)
{
    return os << c.name;
}

class DeviceJsonRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// One JSON object is read into a record, the record is changed if the case asks for it, and the
// result is written again. The case describes only the differences from the input; the rest has to
// come back unchanged.
TEST_P(DeviceJsonRoundTrip, WritesTheLivePartsAndNeverThePassword)
{
    const RoundTripCase& c = GetParam();
    QJsonObject input = quietRecordJson();
    if (c.key != nullptr) {
        setMember(input, c.key, c.valueJson);
    }
    // Copied after the case's member is set, so a changed member is expected back as given unless
    // c.expect replaces it.
    QJsonObject expected = input;
    // Calling an empty std::function throws, so a case that leaves expect or change as {} has to
    // be skipped here and below.
    if (c.expect) {
        c.expect(expected);
    }

    Device device = FromJsonConverter<Device>::get(input);
    if (c.change) {
        c.change(device);
    }
    const QJsonObject written = ToJsonConverter<Device>::convert(device).toObject();

    // The key lists are compared with the token still in them. This catches a refresh_token that
    // is missing or an extra member, which the next comparison alone could not show for the token.
    EXPECT_EQ(written.keys(), expected.keys());
    EXPECT_EQ(withoutToken(written), withoutToken(expected))
        << QJsonDocument(written).toJson().toStdString();
    expectSameToken(written[QStringLiteral("refresh_token")], expected[QStringLiteral("refresh_token")]);
    // Holds for the PasswordNeverWritten case too, whose JSON contains a password: it is not taken
    // over when reading, either.
    EXPECT_TRUE(device.authentication()->credentials().password.isEmpty());
    EXPECT_EQ(device.id(), QStringLiteral("dev-1"));
    EXPECT_EQ(device.controllerId(), QStringLiteral("ctl-1"));
    // The name comes from the expected object because one case renames the record; the id and
    // controller id stay the same in all cases.
    EXPECT_EQ(device.name(), expected[QStringLiteral("name")].toString());
}

// What the record writes when its radar member was absent or null: the settings of the unknown
// model, written out in full. The member therefore appears in the output even if the input had
// none.
QJsonValue defaultRadar()
{
    return json::toJson(qelcore::RadarSettings(Model::UNKNOWN));
}

// The last argument makes the case name part of the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, DeviceJsonRoundTrip,
    ::testing::Values(
        RoundTripCase{"AsRead", nullptr, nullptr, {}, {}},
        RoundTripCase{"RadarAbsent", "radar", nullptr, {},
                      [](QJsonObject& o) { o.insert(QStringLiteral("radar"), defaultRadar()); }},
        RoundTripCase{"RadarNull", "radar", "null", {},
                      [](QJsonObject& o) { o.insert(QStringLiteral("radar"), defaultRadar()); }},
        RoundTripCase{"PasswordNeverWritten", "credentials", R"({"login": "admin", "password": "s3cret"})", {},
                      [](QJsonObject& o) {
                          // Replaces the whole member: the input had a login and a password, and
                          // just the login may come back.
                          o.insert(QStringLiteral("credentials"), QJsonObject{{QStringLiteral("login"), QStringLiteral("admin")}});
                      }},
        RoundTripCase{"StateAsNumber", "general", R"({"state": 2, "id": "g-2"})", {},
                      [](QJsonObject& o) {
                          // A state may be read as a number but is written as its key: 2 comes
                          // back as "OFF".
                          o.insert(QStringLiteral("general"), QJsonObject{{QStringLiteral("state"), QStringLiteral("OFF")},
                                                                          {QStringLiteral("id"), QStringLiteral("g-2")}});
                      }},
        RoundTripCase{"EnabledFlagStored", nullptr, nullptr, [](Device& d) { d.setEnabled(true); },
                      [](QJsonObject& o) { o.insert(QStringLiteral("enabled"), true); }},
        // The clients' mirrors as they are now, not as the record was read; the record's own camera
        // settings are a separate copy.
        RoundTripCase{"ClientsCurrentSettings", nullptr, nullptr,
                      [](Device& d) {
                          // These calls go to the radar and camera clients, not to the record's
                          // settings. The expected object below changes radar and camera but
                          // leaves camera_device as it was read.
                          d.radar()->setModel(Model::SK_1500);
                          d.radar()->setMonitoringMode(true);
                          d.camera()->setAddress({QStringLiteral("10.0.0.9"), 554});
                      },
                      [](QJsonObject& o) {
                          // Starts again from the stored settings and applies the same two
                          // changes, so the comparison also shows that frequency, extrapolation
                          // time and id survived the change of model.
                          qelcore::RadarSettings radar = storedRadar();
                          radar.model = Model::SK_1500;
                          radar.monitoringMode = true;
                          o.insert(QStringLiteral("radar"), json::toJson(radar));
                          qelcore::CameraSettings camera = storedCamera(QStringLiteral("cam-client"));
                          camera.address = {QStringLiteral("10.0.0.9"), 554};
                          o.insert(QStringLiteral("camera"), json::toJson(camera));
                      }},
        RoundTripCase{"RecordSettingsChanged", nullptr, nullptr,
                      [](Device& d) {
                          // Sets state and id together, so both must differ from the stored "ON"
                          // and "g-1" in the written form.
                          d.settings()->setGeneral({qelcore::DeviceState::OFF, QStringLiteral("g-9")});
                          d.setName(QStringLiteral("South radar"));
                      },
                      [](QJsonObject& o) {
                          o.insert(QStringLiteral("general"), QJsonObject{{QStringLiteral("state"), QStringLiteral("OFF")},
                                                                          {QStringLiteral("id"), QStringLiteral("g-9")}});
                          o.insert(QStringLiteral("name"), QStringLiteral("South radar"));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceJson, RadarAbsentGivesTheUnknownModelsDefaults)
{
    QJsonObject input = quietRecordJson();
    input.remove(QStringLiteral("radar"));
    const Device device = Device::fromJson(input);
    // Looks at the live radar client rather than the written JSON, so a default that was applied
    // only while writing would be noticed.
    EXPECT_FALSE(device.radar()->settings() != qelcore::RadarSettings(Model::UNKNOWN));
    // The two camera members go to different owners: camera_device to the record's settings and
    // camera to the client. The differing ids make a swap visible.
    EXPECT_EQ(device.settings()->camera(), storedCamera(QStringLiteral("cam-device")));
    EXPECT_EQ(device.camera()->settings(), storedCamera(QStringLiteral("cam-client")));
}

struct ErrorCase
{
    const char* name;
    // nullptr: valueJson is the whole value read.
    const char* key;
    // The member's JSON; nullptr removes it.
    const char* valueJson;
    // Compared through its name, so a mismatch prints words instead of numbers.
    Failure failure;
    // Keys from the outside in, joined by " > ", as in "network > port". It is empty when the
    // value itself has the wrong type and no member was reached.
    const char* keyPath;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c)
{
    return os << c.name;
}

class DeviceJsonErrors : public ::testing::TestWithParam<ErrorCase>
{
};

// Each case breaks one thing in an otherwise complete record, so the failure can be traced to that
// member alone.
TEST_P(DeviceJsonErrors, FailWithTheKeyPathOfTheMember)
{
    const ErrorCase& c = GetParam();
    QJsonObject input = quietRecordJson();
    QJsonValue value = input;
    if (c.key == nullptr) {
        value = jsoncases::parse(c.valueJson);
    } else {
        setMember(input, c.key, c.valueJson);
        // The value copied above still has the undamaged record, as QJsonObject copies are
        // independent; it has to be taken again after the change.
        value = input;
    }
    // The exception is caught inside attempt and comes back as an outcome with its kind, key path
    // and text, so one set of checks serves all failure types.
    const jsoncases::Outcome outcome = jsoncases::attempt([&value]() { (void)FromJsonConverter<Device>::get(value); });
    EXPECT_EQ(jsoncases::name(outcome.failure), std::string(jsoncases::name(c.failure))) << outcome.what;
    // An absent key path counts the same as an empty one, which is what the Array and String cases
    // expect.
    EXPECT_EQ(outcome.keyPath.value_or(""), std::string(c.keyPath)) << outcome.what;
}

// There is no case for an absent radar because that is accepted and gives defaults, unlike an
// absent camera. The port 70000 is a proper number but does not fit into 16 bits, whose maximum is
// 65535, so it fails as a bad value and not as a bad type.
INSTANTIATE_TEST_SUITE_P(
    Records, DeviceJsonErrors,
    ::testing::Values(
        ErrorCase{"Array", nullptr, "[]", Failure::UnexpectedType, ""},
        ErrorCase{"String", nullptr, R"("dev-1")", Failure::UnexpectedType, ""},
        ErrorCase{"NoId", "id", nullptr, Failure::MissingNode, "id"},
        ErrorCase{"NoControllerId", "controller_id", nullptr, Failure::MissingNode, "controller_id"},
        ErrorCase{"NameNotText", "name", "7", Failure::UnexpectedType, "name"},
        ErrorCase{"NoEnabled", "enabled", nullptr, Failure::MissingNode, "enabled"},
        ErrorCase{"EnabledText", "enabled", R"("yes")", Failure::UnexpectedType, "enabled"},
        ErrorCase{"NoRefreshToken", "refresh_token", nullptr, Failure::MissingNode, "refresh_token"},
        ErrorCase{"TokenWithoutExpiry", "refresh_token", R"({"value": "r"})", Failure::MissingNode,
                  "refresh_token > secs_from_epoch"},
        ErrorCase{"NoNetwork", "network", nullptr, Failure::MissingNode, "network"},
        ErrorCase{"NetworkPortTooBig", "network", R"({"host": "a", "port": 70000})", Failure::UnexpectedValue,
                  "network > port"},
        ErrorCase{"WsNetworkWithoutPort", "ws_network", R"({"host": "a"})", Failure::MissingNode, "ws_network > port"},
        ErrorCase{"NoCredentials", "credentials", nullptr, Failure::MissingNode, "credentials"},
        ErrorCase{"CredentialsWithoutLogin", "credentials", "{}", Failure::MissingNode, "credentials > login"},
        ErrorCase{"RadarText", "radar", R"("fast")", Failure::UnexpectedType, "radar"},
        ErrorCase{"NoCamera", "camera", nullptr, Failure::MissingNode, "camera"},
        ErrorCase{"CameraArray", "camera", "[]", Failure::UnexpectedType, "camera"},
        ErrorCase{"NoCameraDevice", "camera_device", nullptr, Failure::MissingNode, "camera_device"},
        ErrorCase{"NoGeneral", "general", nullptr, Failure::MissingNode, "general"},
        ErrorCase{"UnknownState", "general", R"({"state": "SIDEWAYS", "id": "g"})", Failure::StringParseFailed,
                  "general > state"},
        ErrorCase{"StateBool", "general", R"({"state": true, "id": "g"})", Failure::UnexpectedType, "general > state"},
        // Read after the settings, the link and the login are built: they go again.
        ErrorCase{"NoEngineFeed", "action_engine_ws", nullptr, Failure::MissingNode, "action_engine_ws"},
        ErrorCase{"EngineFeedHostNumber", "action_engine_ws", R"({"host": 1, "port": 2})", Failure::UnexpectedType,
                  "action_engine_ws > host"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three situations for one reader: a complete endpoint, one without its host, and a key that is
// not there at all. The path names the inner key only if the outer one was found: "bad > host",
// but just "other".
TEST(DeviceJson, EndpointReaderPutsItsKeyInFront)
{
    const QJsonObject object = jsoncases::parse(R"({"network": {"host": "h", "port": 80}, "bad": {"port": 1}})").toObject();
    EXPECT_EQ(qelcore::connectionFromJson(object, "network"), (http::ConnectionSettings{QStringLiteral("h"), 80}));
    // The lambda ignores the value it is handed and reads the captured object, so the text "{}"
    // has no influence on the result.
    jsoncases::expectRead("{}", Failure::MissingNode, "bad > host",
                          [&object](const QJsonValue&) { (void)qelcore::connectionFromJson(object, "bad"); });
    jsoncases::expectRead("{}", Failure::MissingNode, "other",
                          [&object](const QJsonValue&) { (void)qelcore::connectionFromJson(object, "other"); });
}

// Restores the process-wide default login after each test.
class DeviceNewRecord : public ::testing::Test
{
protected:
    // Done in the destructor so that it also happens when a failed ASSERT leaves the test early. A
    // login left behind would suppress the warning that WithoutDefaultCredentialsWarnsOnce counts.
    ~DeviceNewRecord() override { qelcore::setDefaultCredentials({}); }
};

TEST_F(DeviceNewRecord, StartsWithDefaultsAndStartsNothing)
{
    // Must come before the record is built, because a new record takes over the default login at
    // construction.
    qelcore::setDefaultCredentials({QStringLiteral("installer"), QStringLiteral("pw-1")});
    FakeDeviceService fake;
    // Created before the device, so that messages from its constructor are captured too.
    LogCapture log;
    Device device(QStringLiteral("dev-2"), QStringLiteral("ctl-2"), QStringLiteral("East"), Model::TL_340,
                  fake.httpEndpoint(), fake.feedEndpoint(), quietEngineFeed);

    EXPECT_FALSE(device.enabled());
    EXPECT_EQ(device.authentication()->credentials().login, QStringLiteral("installer"));
    EXPECT_EQ(device.authentication()->credentials().password, QStringLiteral("pw-1"));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "default credentials"), 0);

    // From here on the defaults are checked through the written form, which covers the settings,
    // both cameras and the three endpoints in one go.
    const QJsonObject written = device.toJson().toObject();
    EXPECT_EQ(written[QStringLiteral("enabled")], QJsonValue(false));
    EXPECT_EQ(written[QStringLiteral("radar")], json::toJson(qelcore::RadarSettings(Model::TL_340)));
    EXPECT_EQ(written[QStringLiteral("camera")], json::toJson(qelcore::CameraSettings{}));
    EXPECT_EQ(written[QStringLiteral("camera_device")], json::toJson(qelcore::CameraSettings{}));
    // A new record is disabled, yet its general state is ON: the two are separate values.
    EXPECT_EQ(written[QStringLiteral("general")],
              json::toJson(qelcore::DeviceGeneralSettings{qelcore::DeviceState::ON, QString()}));
    EXPECT_EQ(written[QStringLiteral("credentials")], QJsonValue(QJsonObject{{QStringLiteral("login"), QStringLiteral("installer")}}));
    // No login has taken place, so there is no refresh token yet; the member is written all the
    // same, with an empty value.
    EXPECT_EQ(written[QStringLiteral("refresh_token")][QStringLiteral("value")], QJsonValue(QString()));
    EXPECT_EQ(written[QStringLiteral("network")], json::toJson(fake.httpEndpoint()));
    EXPECT_EQ(written[QStringLiteral("ws_network")], json::toJson(fake.feedEndpoint()));
    EXPECT_EQ(written[QStringLiteral("action_engine_ws")], json::toJson(quietEngineFeed));
    // The counts cannot be negative, so a sum of 0 means the password was found at none of the
    // three levels.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "pw-1") + log.count(SeverityLevel::INFO, "pw-1")
                  + log.count(SeverityLevel::WARNING, "pw-1"),
              0);

    // Neither the link nor the login: no login request and no feed client, only the detector's reads.
    EXPECT_FALSE(waitUntil([&fake]() {
        // Either event would end the wait with true, so the expected result is that the 300 ms run
        // out.
        return !fake_platform::requestsTo(fake, "POST", "login").empty() || fake.feedConnectionsSeen() > 0;
    }, 300));
    EXPECT_EQ(device.connection()->state(), DeviceConnectionState::DISCONNECTED);
    EXPECT_EQ(device.authentication()->state(), DeviceAuthenticationState::IDLE);
    // Checked after the wait above, which gave the request time to arrive and a second one time to
    // show up. Exactly one is expected, since the link that triggers another read never came up.
    EXPECT_EQ(fake_platform::requestsTo(fake, "GET", "presets/find_all").size(), 1U);
}

TEST_F(DeviceNewRecord, WithoutDefaultCredentialsWarnsOnce)
{
    LogCapture log;
    const Device device(QStringLiteral("dev-3"), QStringLiteral("ctl-3"), QStringLiteral("West"), Model::UNKNOWN,
                        quietHttp, quietFeed, quietEngineFeed);
    // The message is matched with the device id in it, and the count must be exactly 1: neither
    // silent nor repeated.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Device dev-3: no default credentials are set"), 1) << log.dump();
    EXPECT_TRUE(device.authentication()->credentials().login.isEmpty());
    EXPECT_EQ(device.authentication()->state(), DeviceAuthenticationState::IDLE);
}

// Covers move construction and move assignment in a row: first to moved, then moved to target,
// which already has parts of its own that must go.
TEST(DeviceRecord, MovedRecordKeepsItsPartsAndTheirWiring)
{
    Device first = Device::fromJson(quietRecordJson());
    // Only the addresses are compared. The parts have to be the same objects after a move, since
    // pointers held elsewhere and signal connections refer to those objects and not to the record
    // around them.
    qelcore::DeviceConnection* link = first.connection();
    const std::weak_ptr<qelcore::ApiClientRadar> radar = first.weakRadar();
    Device moved(std::move(first));
    EXPECT_EQ(moved.connection(), link);
    // Two empty pointers would also be equal; the last check of this test shows that the radar is
    // still alive.
    EXPECT_EQ(moved.weakRadar().lock(), radar.lock());

    QJsonObject other = quietRecordJson();
    other.insert(QStringLiteral("id"), QStringLiteral("dev-9"));
    Device target = Device::fromJson(other);
    // A weak pointer, so that the test does not itself keep the replaced engine alive.
    const std::weak_ptr<tav::action::engine::ActionEngine> replaced = target.weakActionEngine();
    target = std::move(moved);
    // The assignment must release what the target owned before; an engine that lived on would
    // remain without a record.
    EXPECT_TRUE(replaced.expired());
    EXPECT_EQ(target.id(), QStringLiteral("dev-1"));
    EXPECT_EQ(target.connection(), link);
    EXPECT_FALSE(radar.expired());
}

// A pair with lifetimes of 30 minutes and 30 days, long enough not to expire during a test.
// RefusedRadarRequestLogsInAgainAfterTheBackOff relies on two calls giving different values, as it
// tells the second login from the first by them.
http::AuthTokens issued()
{
    return {http::Token::generate(1800s), http::Token::generate(2592000s)};
}

// A successful login reply in the JSON form the record reads its tokens from.
Answer tokensAnswer(const http::AuthTokens& tokens)
{
    return {200, QJsonDocument(json::toJson(tokens).toObject()).toJson().toStdString(), "application/json"};
}

// Tests compare the complete list, so a surplus login request fails them as well as a wrong
// header.
std::vector<std::string> loginAuthorizations(const FakeDeviceService& fake)
{
    std::vector<std::string> values;
    for (const auto& request : fake_platform::requestsTo(fake, "POST", "login")) {
        values.push_back(request.authorization);
    }
    return values;
}

// A record read from JSON against a fake device service, with a second fake as its platform's feed.
class DeviceLink : public ::testing::Test
{
protected:
    // Requests and the link's feed go to one fake, the engine's feed to the other. A feed client
    // counted on device therefore belongs to the link and not to the engine.
    QJsonObject json(bool enabled) const
    {
        return recordJson(device.httpEndpoint(), device.feedEndpoint(), platform.feedEndpoint(), enabled);
    }

    bool waitConnectedAndLoggedIn(const Device& record) const
    {
        return waitUntil(
            [&record]() {
                // Three things come up independently: the link, the login and the engine's own
                // connection. Waiting for fewer would let a test go on while one of them is still
                // under way.
                return record.connection()->state() == DeviceConnectionState::CONNECTED
                    && record.authentication()->state() == DeviceAuthenticationState::SUCCESS
                    && record.actionEngine()->connection()->state() == zef::rest::ConnectionState::CONNECTED;
            },
            waitMs);
    }

    // Looks at the latest matching request. The fixed text for an empty list keeps back() from
    // being called on an empty vector and makes the failed comparison readable.
    std::string bearerOf(const std::string& method, const std::string& path) const
    {
        const auto requests = fake_platform::requestsTo(device, method, path);
        return requests.empty() ? std::string("<none>") : requests.back().authorization;
    }

    // Fixture members outlive the locals of a test body, so a record is destroyed while the fakes
    // and the log still exist.
    FakeDeviceService device;
    FakeDeviceService platform;
    LogCapture log;
};

// Follows the tokens all the way: the stored refresh token goes into the login, the answer
// replaces it, and the access token reaches both users, first in memory and then in the requests
// received.
TEST_F(DeviceLink, EnabledRecordLogsInWithItsRefreshTokenAndHandsTheAccessTokenToTheLinkAndTheEngine)
{
    const http::AuthTokens answered = issued();
    device.setAnswer("login", tokensAnswer(answered));
    // The detector's reads the device had when the first feed reached it: the link comes up only after that, on
    // this thread.
    std::optional<std::size_t> readsBeforeTheLink;
    QObject::connect(&device, &FakeDeviceService::feedClientConnected, &device, [this, &readsBeforeTheLink]() {
        // Only the first connection counts; a later one must not overwrite the number with a
        // higher one.
        if (!readsBeforeTheLink) {
            readsBeforeTheLink = fake_platform::requestsTo(device, "GET", "presets/find_all").size();
        }
    });
    // Reading the enabled record is what sets everything off, so the answer and the signal
    // connection above have to be in place already.
    Device record = Device::fromJson(json(true));
    ASSERT_TRUE(waitConnectedAndLoggedIn(record)) << log.dump();
    ASSERT_TRUE(readsBeforeTheLink.has_value());

    // One element means one login so far, made with the token from the JSON and not with login and
    // password.
    EXPECT_EQ(loginAuthorizations(device), std::vector<std::string>{"Bearer r-token"});
    EXPECT_EQ(record.authentication()->tokens().refreshToken.value, answered.refreshToken.value);
    EXPECT_EQ(record.connection()->accessToken().value, answered.accessToken.value);
    EXPECT_EQ(record.actionEngine()->connection()->accessToken().value, answered.accessToken.value);

    // And on the wire: a radar command over the link and a reload of the engine both carry it.
    const std::string bearer = "Bearer " + answered.accessToken.value.toStdString();
    device.setAnswer("radar/set_scanning", fake_platform::jsonAnswer("{}"));
    record.radar()->setScanning(true);
    // Asks for a load at a time when the token is known to be in place.
    record.actionEngine()->loadObjects();
    // The engine's first load may have gone before the login was done, or still wait for a place and be replaced
    // by the one asked for now: that one carries it.
    const auto loadCarriesTheToken = [this, &bearer]() {
        const auto loads = fake_platform::requestsTo(device, "GET", "rule/find_all");
        return std::any_of(loads.begin(), loads.end(),
                           [&bearer](const auto& request) { return request.authorization == bearer; });
    };
    // Both requests arrive in no fixed order, so one condition waits for the two. As an ASSERT it
    // also guarantees that bearerOf finds a request below.
    ASSERT_TRUE(waitUntil([&]() {
        return !fake_platform::requestsTo(device, "POST", "radar/set_scanning").empty() && loadCarriesTheToken();
    }, waitMs));
    EXPECT_EQ(bearerOf("POST", "radar/set_scanning"), bearer);

    // The detector is read at construction and again once the link is up. A read made while the one before still
    // waits for its place replaces it, so only a read after the link came up is certain.
    EXPECT_TRUE(waitUntil(
        [this, &readsBeforeTheLink]() {
            // Strictly more than the number at the time the link came up: if one read had arrived
            // by then, a second is needed. A fixed total would be unreliable, as a replaced read
            // never reaches the device.
            return fake_platform::requestsTo(device, "GET", "presets/find_all").size() > *readsBeforeTheLink;
        },
        waitMs));
}

// The flag matters at construction. Setting it later changes the stored value, but brings up
// neither login nor link on this record.
TEST_F(DeviceLink, DisabledRecordStartsNothingEvenOnceEnabled)
{
    device.setAnswer("login", tokensAnswer(issued()));
    Device record = Device::fromJson(json(false));
    record.setEnabled(true);
    EXPECT_TRUE(record.enabled());
    EXPECT_FALSE(waitUntil([this]() { return !loginAuthorizations(device).empty() || device.feedConnectionsSeen() > 0; },
                           500));
    EXPECT_EQ(record.connection()->state(), DeviceConnectionState::DISCONNECTED);
    EXPECT_EQ(record.authentication()->state(), DeviceAuthenticationState::IDLE);
    // Without a login there was no access token to pass on, so the link's token remains empty.
    EXPECT_TRUE(record.connection()->accessToken().value.isEmpty());
}

TEST_F(DeviceLink, RefusedRadarRequestLogsInAgainAfterTheBackOff)
{
    const http::AuthTokens first = issued();
    device.setAnswer("login", tokensAnswer(first));
    Device record = Device::fromJson(json(true));
    constexpr auto backOff = 300ms;
    // Set straight after construction, well before the refusal that makes use of it; the short
    // delay keeps the test quick while still being measurable.
    record.authentication()->setRetryBaseDelay(backOff);
    ASSERT_TRUE(waitConnectedAndLoggedIn(record)) << log.dump();

    const http::AuthTokens second = issued();
    // The new tokens must be in place before the refusal is provoked. Otherwise the repeated login
    // would receive the first pair again and the wait below would run out.
    device.setAnswer("login", tokensAnswer(second));
    device.setAnswer("radar/set_scanning", {401, "token expired", "text/plain"});
    QElapsedTimer clock;
    std::vector<std::pair<int, qint64>> states;
    // Connected after the first login has finished, so the list holds just the changes that follow
    // the refusal.
    QObject::connect(record.authentication(), &qelcore::DeviceAuthentication::stateChanged,
                     [&](DeviceAuthenticationState::Value state) { states.emplace_back(state, clock.elapsed()); });
    clock.start();
    record.radar()->setScanning(true);

    // Waits for the token and not for SUCCESS, because that state still stands from the first
    // login and would end the wait before the refusal was handled.
    ASSERT_TRUE(waitUntil([&record, &second]() {
        return record.connection()->accessToken().value == second.accessToken.value;
    }, waitMs)) << log.dump();
    // Must stop the test on failure, as the elements are accessed by index next. Three entries
    // also rule out a second attempt in between.
    ASSERT_EQ(states.size(), 3U);
    EXPECT_EQ(states[0].first, DeviceAuthenticationState::IDLE);
    EXPECT_EQ(states[1].first, DeviceAuthenticationState::PROGRESS);
    EXPECT_EQ(states[2].first, DeviceAuthenticationState::SUCCESS);
    // The time from IDLE to PROGRESS is the back-off. One millisecond is allowed for whole-number
    // clock readings: a delay started at 9.9 ms, just before IDLE is noted at 10, ends at 309.9,
    // and 309 - 10 gives 299.
    EXPECT_GE(states[1].second - states[0].second, backOff.count() - 1);
    // The new login came after the refusal, with the refresh token the first login gave.
    EXPECT_EQ(loginAuthorizations(device),
              (std::vector<std::string>{"Bearer r-token", "Bearer " + first.refreshToken.value.toStdString()}));
    EXPECT_EQ(record.actionEngine()->connection()->accessToken().value, second.accessToken.value);
    // The refused command is not sent again after the new login; whoever issued it has to repeat
    // it.
    EXPECT_EQ(fake_platform::requestsTo(device, "POST", "radar/set_scanning").size(), 1U);
}

} // namespace device_test
