/*
 * Runs ApiClientCamera against a fake HTTP and feed service over a real DeviceConnection and
 * checks what it announces, sends, logs and restores. CameraFixture builds the service, the link,
 * the client and a Recorder, which turns the client's signals into text lines that can be compared
 * as a list. Feed messages go in through send(), and sync() then sends a marker message through
 * the same feed, so a test can tell that everything before it was handled. Request outcomes are
 * collected in results, which the tests use to wait for answers. Most tables of cases hold raw
 * JSON next to the expected announcements, and the fixture has to finish its first reads before a
 * case begins.
 */
#include "FakeDeviceService.h"

#include "core/camera/ApiClientCamera.h"
#include "core/properties/NetworkAddressVsJson.h"

#include "camera.control/CameraControlVsJson.h"
#include "httpconnector/WebSocketClient.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace api_client_camera_test {

using appkit::logger::SeverityLevel;
using cameracontrol::CameraControl;
using fake_device_service::FakeDeviceService;
using fake_device_service::ReceivedRequest;
using fake_device_service::waitUntil;
using qelcore::ApiClientCamera;
using qelcore::CameraSettings;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using qelcore::OperationResult;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// Limit in milliseconds for things that must happen. Checks that nothing is sent use 200 instead,
// because a passing check of that kind has to wait out its whole time.
constexpr int waitMs = 5000;
// The azimuth of the test's own orientation message, sent after a case to know it was handled.
constexpr double markerAzimuth = -12345;

// The reads that follow each change of the link to CONNECTED. camera/get_connection_state is not
// among them, since connectionState() asks for it on demand. The length, eight, is repeated in
// connectLink() and, doubled to 16, in the reconnect test, so a new read changes those numbers
// too.
const std::vector<std::string> readPaths{"camera/get_control_mode",  "camera/get_radar_filters",
                                         "camera/get_camera_params", "camera/get_ground_filters",
                                         "camera/get_types_config",  "camera/get_test_data",
                                         "camera/get_current_track", "camera/get_tracks"};

// Gives the compact JSON text of any value, scalars included. QJsonDocument takes just an array or
// an object at the top, so the value is wrapped in an array and the brackets are cut off again: 5
// becomes "[5]", and substr(1, 3 - 2) leaves "5".
std::string compact(const QJsonValue& value)
{
    const QJsonArray array{value};
    const std::string text = QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(1, text.size() - 2);
}

// Text that is not a JSON object yields an empty object without an error, so a typing mistake in
// an expected body would compare like "{}".
QJsonObject parse(const std::string& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// One printable form per type, used both for what was announced and for what is expected. The bool
// branch has to stand before the arithmetic one, because bool counts as arithmetic and would print
// as 1 or 0. Types that match no branch need a ToJsonConverter.
template <class T>
std::string text(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        // A value without an enumerator has no key and prints as its number, so the control mode 9
        // reads "9" in the expected events.
        const char* key = QMetaEnum::fromType<T>().valueToKey(static_cast<int>(value));
        return key != nullptr ? key : std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        // Default stream formatting drops trailing zeros and keeps six significant digits: 10.5
        // prints as "10.5" and -2.0 as "-2". Test values need to fit in that.
        out << value;
        return out.str();
    } else if constexpr (std::is_same_v<T, qelcore::TracksList>) {
        std::string joined;
        for (int id : value) {
            joined += (joined.empty() ? "" : " ") + std::to_string(id);
        }
        return joined;
    } else {
        return compact(ToJsonConverter<T>::convert(value));
    }
}

// Every announcement of the client's holders, as "signal(arguments)", in order.
class Recorder
{
public:
    // Connects after the client is built, so announcements made during its construction are not
    // recorded. The lambdas hold this pointer, so the recorder must stay at its address and
    // outlive the last announcement.
    explicit Recorder(ApiClientCamera& camera)
    {
        auto* c = camera.connectionSignals();
        on(c, &qelcore::ConnectionSignals::addressChanged, "addressChanged");
        on(c, &qelcore::ConnectionSignals::connectedChanged, "connectedChanged");
        on(c, &qelcore::ConnectionSignals::connectionStateChanged, "connectionStateChanged");
        auto* o = camera.orientationSignals();
        on(o, &qelcore::CameraOrientationSignals::controlModeChanged, "controlModeChanged");
        // Connected by hand because on() keeps a single argument, and this signal carries three.
        QObject::connect(o, &qelcore::CameraOrientationSignals::orientationChanged,
                         [this](double azimuth, double elevation, double zoom) {
                             // The marker of sync() is counted apart, so it never shows up in an
                             // expected list. The exact comparison works because -12345 is a whole
                             // number that a double holds exactly.
                             if (azimuth == markerAzimuth) {
                                 ++markers;
                                 return;
                             }
                             events.push_back("orientationChanged(" + text(azimuth) + " " + text(elevation) + " "
                                              + text(zoom) + ")");
                         });
        QObject::connect(o, &qelcore::CameraOrientationSignals::rawOrientationChanged,
                         [this](double pan, double tilt, double zoomScale) {
                             events.push_back("rawOrientationChanged(" + text(pan) + " " + text(tilt) + " "
                                              + text(zoomScale) + ")");
                         });
        auto* f = camera.filtersSignals();
        on(f, &qelcore::CameraFiltersSignals::radarFiltersChanged, "radarFiltersChanged");
        on(f, &qelcore::CameraFiltersSignals::cameraParamsChanged, "cameraParamsChanged");
        on(f, &qelcore::CameraFiltersSignals::groundFiltersChanged, "groundFiltersChanged");
        on(f, &qelcore::CameraFiltersSignals::typesConfigChanged, "typesConfigChanged");
        on(f, &qelcore::CameraFiltersSignals::testDataChanged, "testDataChanged");
        auto* t = camera.tracksSignals();
        on(t, &qelcore::CameraTracksSignals::tracksChanged, "tracksChanged");
        on(t, &qelcore::CameraTracksSignals::currentTrackChanged, "currentTrackChanged");
    }

    std::vector<std::string> events;
    int markers = 0;

private:
    // Deduces the argument types from the signal's member pointer. The fold assigns the text of
    // each argument in turn, so with several arguments just the last would remain; use it for
    // signals with one argument.
    template <class Holder, class... Args>
    void on(Holder* holder, void (Holder::*signal)(Args...), const std::string& name)
    {
        // With no context object the lambda runs directly inside the emit. The command test relies
        // on this: it compares the events right after the command returns, before the event loop
        // runs again.
        QObject::connect(holder, signal, [this, name](Args... args) {
            std::string argument;
            ((argument = text(std::decay_t<Args>(args))), ...);
            events.push_back(name + "(" + argument + ")");
        });
    }
};

// Builds a fresh, equal copy on each call, so tests can use it both as input and as the expected
// initial value. connectionOn keeps its default, which the tests take to be false:
// setConnected(true) has to count as a change.
CameraSettings cameraSettings()
{
    CameraSettings settings;
    settings.id = QStringLiteral("camera-1");
    settings.address = {QStringLiteral("10.0.0.5"), 8000};
    return settings;
}

// A fake camera service behind a real device link, with the client under test.
class CameraFixture
{
public:
    // The order matters: answers are in place before the link can start, the client gets a link
    // that already exists, and the recorder listens before the first read is answered. Pass false
    // to change an answer or to use the client before the link is up.
    explicit CameraFixture(bool connect = true)
    {
        // The service reports the initial values: nothing changes on the first connection.
        fake.setAnswer("camera/get_control_mode", {200, R"({"data": 0})", "application/json"});
        // The body is made from a default-built value with the same converter the test prints
        // with, so it stays equal to the client's initial value even if a default changes.
        fake.setAnswer("camera/get_radar_filters", {200, R"({"data": )" + text(cameracontrol::RadarFilters{}) + "}",
                                                    "application/json"});
        fake.setAnswer("camera/get_camera_params", {200, R"({"data": )" + text(cameracontrol::CameraParams{}) + "}",
                                                    "application/json"});
        fake.setAnswer("camera/get_ground_filters",
                       {200, R"({"data": )" + text(cameracontrol::GroundFilters{}) + "}", "application/json"});
        fake.setAnswer("camera/get_types_config", {200, R"({"data": )" + text(cameracontrol::TypesConfig{}) + "}",
                                                   "application/json"});
        fake.setAnswer("camera/get_test_data", {200, R"({"data": )" + text(cameracontrol::TestData{}) + "}",
                                                "application/json"});
        fake.setAnswer("camera/get_current_track", {200, R"({"data": 0})", "application/json"});
        fake.setAnswer("camera/get_tracks", {200, R"({"data": []})", "application/json"});
        zef::rest::ConnectionTimings timings;
        // Kept short because the reconnect test waits for the link to come back after its feed was
        // closed.
        timings.restartDelay = 100ms;
        connection = std::make_unique<DeviceConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("camera-1"), nullptr, timings);
        // Each reported request becomes one line such as "camera/get_tracks SUCCESS". An answer
        // whose content cannot be read adds no line.
        QObject::connect(connection.get(), &DeviceConnection::operationResultReceived,
                         [this](const QString& path, OperationResult::Value result) {
                             results.push_back(path.toStdString() + " " + text(result));
                         });
        camera = std::make_unique<ApiClientCamera>(connection.get(), cameraSettings());
        recorder = std::make_unique<Recorder>(*camera);
        if (connect) {
            connectLink();
        }
    }

    // Connects and waits for the reads to be answered (eight unless some answers cannot be read).
    void connectLink(std::size_t reads = 8)
    {
        connection->start(false);
        EXPECT_TRUE(waitUntil([this]() { return connection->state() == DeviceConnectionState::CONNECTED; }, waitMs))
            << log.dump();
        // Waiting for the reads matters beyond the connection itself: a late answer with an
        // initial value could otherwise overwrite what a test has just set and announce it as a
        // change.
        EXPECT_TRUE(waitUntil([this, reads]() { return results.size() >= reads; }, waitMs)) << log.dump();
    }

    void send(const std::string& json)
    {
        fake.sendText(QString::fromStdString(json));
    }

    // Sends the marker and waits for it: everything sent before has been handled.
    void sync()
    {
        // The count is taken before sending, so a marker from an earlier sync() cannot satisfy
        // this wait. The marker travels through the client's own orientation handler, so the
        // client must still exist. A failed ASSERT leaves this method but not the test that called
        // it.
        const int before = recorder->markers;
        send(R"({"type": "camera/orientation_data", "data": {"azimuth": -12345, "elevation": 0, "zoom": 0}})");
        ASSERT_TRUE(waitUntil([this, before]() { return recorder->markers > before; }, waitMs)) << log.dump();
    }

    // Copies the requests whose path matches exactly, in the order received; the list is empty
    // when there was none. The method is not compared, so callers check it where it matters.
    std::vector<ReceivedRequest> requestsTo(const std::string& path) const
    {
        std::vector<ReceivedRequest> found;
        for (const auto& request : fake.requests()) {
            if (request.path == "/api/v1/" + path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Sorted because the reads are under way at the same time, and the tests do not rely on the
    // order in which they arrive.
    std::vector<std::string> sortedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : fake.requests()) {
            // Cuts the eight characters of the prefix: a GET of /api/v1/camera/get_tracks becomes
            // "GET camera/get_tracks". A path shorter than the prefix would make substr throw.
            paths.push_back(request.method + " " + request.path.substr(std::string("/api/v1/").size()));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Members are destroyed from the last to the first, so the client goes before the link it
    // points to, and the link before the service it talks to. The log comes first to cover the
    // life of all the others.
    LogCapture log;
    FakeDeviceService fake;
    std::unique_ptr<DeviceConnection> connection;
    std::unique_ptr<ApiClientCamera> camera;
    std::unique_ptr<Recorder> recorder;
    std::vector<std::string> results;
};

// The counterpart of sortedPaths(): with times = 2 it holds 16 entries, each path twice in a row
// after sorting. Comparing the two therefore catches missing, extra and repeated reads alike.
std::vector<std::string> sortedReads(int times)
{
    std::vector<std::string> paths;
    for (int i = 0; i < times; ++i) {
        for (const auto& path : readPaths) {
            paths.push_back("GET " + path);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---- construction and the link

class ApiClientCameraSubscription : public ::testing::TestWithParam<const char*>
{
};

// A feed type takes one handler at a time, which makes a refused registration proof that the
// client holds it. After the client is destroyed the same registration has to succeed, which shows
// that its destructor gave the type back. The link need not be started for this.
TEST_P(ApiClientCameraSubscription, TypeIsTakenWhileTheClientLives)
{
    CameraFixture f(false);
    const QString type = QString::fromLatin1(GetParam());
    EXPECT_THROW(f.connection->webSocketClient()->registerHandler(type, [](const QJsonObject&) {}),
                 exception::DuplicateEntity);
    f.camera.reset();
    EXPECT_NO_THROW(f.connection->webSocketClient()->registerHandler(type, [](const QJsonObject&) {}));
}

// The twelve feed types of the client. A type added to its subscriptions belongs here as well,
// otherwise its release on destruction goes untested.
INSTANTIATE_TEST_SUITE_P(Types, ApiClientCameraSubscription,
                         ::testing::Values("camera/connected_data", "camera/connection_state_data",
                                           "camera/control_mode_data", "camera/orientation_data",
                                           "camera/raw_orientation_data", "camera/radar_filters_data",
                                           "camera/camera_params_data", "camera/ground_filters_data",
                                           "camera/types_config_data", "camera/test_data_data", "camera/tracks_data",
                                           "camera/current_track_data"));

TEST(ApiClientCamera, StartsFromItsInitialValuesAndASecondClientOnTheLinkIsRefused)
{
    CameraFixture f(false);
    EXPECT_TRUE(f.camera->settings() == cameraSettings());
    EXPECT_EQ(f.camera->controlMode(), CameraControl::MANUAL);
    // Compared through operator!=, negated, as for the other filter and parameter structs in these
    // tests.
    EXPECT_FALSE(f.camera->radarFilters() != cameracontrol::RadarFilters{});
    EXPECT_FALSE(f.camera->cameraParams() != cameracontrol::CameraParams{});
    EXPECT_EQ(f.camera->currentTrack(), 0);
    EXPECT_TRUE(f.camera->tracks().empty());
    EXPECT_NE(f.camera->httpClient(), nullptr);
    // The feed types are taken by the first client, so the second constructor throws while
    // registering its handlers.
    EXPECT_THROW(ApiClientCamera(f.connection.get(), cameraSettings()), exception::DuplicateEntity);
}

// The reads are triggered by the change to CONNECTED and not by finding the link connected. A
// client made on a running link therefore keeps its initial values until a message arrives or the
// link reconnects.
TEST(ApiClientCamera, ConstructionOnAConnectedLinkSendsNothing)
{
    CameraFixture f;
    // The first client has to go before another can register on the same link.
    f.camera.reset();
    const std::size_t sent = f.fake.requests().size();
    ApiClientCamera second(f.connection.get(), cameraSettings());
    // Success here means that the wait for one request more than before runs out.
    EXPECT_FALSE(f.fake.waitForRequests(sent + 1, 200));
}

TEST(ApiClientCamera, EachConnectedReadsTheEightValuesAgain)
{
    CameraFixture f;
    EXPECT_EQ(f.sortedPaths(), sortedReads(1));
    for (const auto& path : readPaths) {
        EXPECT_NE(std::find(f.results.begin(), f.results.end(), path + " SUCCESS"), f.results.end()) << path;
    }
    // Answers equal to the initial values announce nothing.
    EXPECT_TRUE(f.recorder->events.empty());

    // The first eight answers are already in, so only the read after the reconnect can return 4.
    f.fake.setAnswer("camera/get_current_track", {200, R"({"data": 4})", "application/json"});
    // Dropping the feed takes the link out of CONNECTED, and its restart brings the change that
    // triggers the reads again.
    f.fake.closeFeedClients();
    ASSERT_TRUE(waitUntil([&f]() { return f.connection->state() != DeviceConnectionState::CONNECTED; }, waitMs));
    // Eight results from the first connection and eight from the second. Waiting for all of them
    // makes the comparisons below final.
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 16; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.sortedPaths(), sortedReads(2));
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"currentTrackChanged(4)"}));
    EXPECT_EQ(f.camera->currentTrack(), 4);
}

// ---- the update rule

struct UpdateCase
{
    const char* name;
    std::string type;
    // Pasted into the message as raw JSON, so a text value carries its own quotes: "MANUAL" with
    // quotes is a string, 1 without them a number.
    std::string data;
    // Empty both for a value equal to the current one and for a value that is refused.
    std::vector<std::string> events;
};

// GoogleTest prints a parameter through this operator; without it a struct would appear as a dump
// of its bytes.
std::ostream& operator<<(std::ostream& os, const UpdateCase& c)
{
    return os << c.name;
}

class ApiClientCameraUpdate : public ::testing::TestWithParam<UpdateCase>
{
};

// The feed message and the answer to the read follow one rule.
TEST_P(ApiClientCameraUpdate, FeedMessageAnnouncesOnlyARealChange)
{
    const auto& c = GetParam();
    CameraFixture f;
    // For the case Tracks this builds {"type": "camera/tracks_data", "data": [4, 2.5, 9]}.
    f.send(R"({"type": ")" + c.type + R"(", "data": )" + c.data + "}");
    f.sync();
    EXPECT_EQ(f.recorder->events, c.events) << f.log.dump();
    // The same value again changes nothing.
    f.recorder->events.clear();
    // For an accepted value this shows that the mirror was updated as well as announced, since an
    // unchanged mirror would make the repeat look like a change again.
    f.send(R"({"type": ")" + c.type + R"(", "data": )" + c.data + "}");
    f.sync();
    EXPECT_TRUE(f.recorder->events.empty());
}

// Serves as input and as expected output. It comes from the converter, so number format and key
// order match what the recorder prints.
const std::string filtersJson = text(cameracontrol::RadarFilters{2.5, 900, true});

// Numbers follow two rules: a mode has to be the exact number of an enumerator, so 1.7 and 9 are
// refused, while track ids lose their fraction, so 3.9 becomes 3 and [4, 2.5, 9] becomes 4 2 9.
// One bad element rejects a whole list: [1, "2"] leaves the tracks as they were. An object with
// missing fields is refused too, not filled up with defaults. Expected objects have their keys in
// alphabetical order because QJsonObject sorts them.
INSTANTIATE_TEST_SUITE_P(
    Messages, ApiClientCameraUpdate,
    ::testing::Values(
        UpdateCase{"ControlModeEqual", "camera/control_mode_data", R"("MANUAL")", {}},
        UpdateCase{"ControlModeText", "camera/control_mode_data", R"("TRACKING")", {"controlModeChanged(TRACKING)"}},
        UpdateCase{"ControlModeNumber", "camera/control_mode_data", "1", {"controlModeChanged(AUTO)"}},
        // A number is taken only when an enumerator has it.
        UpdateCase{"ControlModeFraction", "camera/control_mode_data", "1.7", {}},
        UpdateCase{"ControlModeNumberWithoutKey", "camera/control_mode_data", "9", {}},
        UpdateCase{"ControlModeUnknownText", "camera/control_mode_data", R"("SPIN")", {}},
        UpdateCase{"RadarFilters", "camera/radar_filters_data", filtersJson, {"radarFiltersChanged(" + filtersJson + ")"}},
        UpdateCase{"RadarFiltersEqual", "camera/radar_filters_data", text(cameracontrol::RadarFilters{}), {}},
        UpdateCase{"RadarFiltersMalformed", "camera/radar_filters_data", R"({"min_speed": 1})", {}},
        UpdateCase{"CameraParams", "camera/camera_params_data", R"({"brightness": 1, "contrast": 2, "exposure": 3})",
                   {R"(cameraParamsChanged({"brightness":1,"contrast":2,"exposure":3}))"}},
        UpdateCase{"CameraParamsEqual", "camera/camera_params_data", text(cameracontrol::CameraParams{}), {}},
        UpdateCase{"CameraParamsMalformed", "camera/camera_params_data", "[]", {}},
        UpdateCase{"GroundFilters", "camera/ground_filters_data", R"({"min_height": 1, "max_height": 2, "enabled": false})",
                   {R"(groundFiltersChanged({"enabled":false,"max_height":2,"min_height":1}))"}},
        UpdateCase{"GroundFiltersEqual", "camera/ground_filters_data", text(cameracontrol::GroundFilters{}), {}},
        UpdateCase{"GroundFiltersMalformed", "camera/ground_filters_data", R"("x")", {}},
        UpdateCase{"TypesConfig", "camera/types_config_data", R"({"humans": true, "cars": false, "drones": true})",
                   {R"(typesConfigChanged({"cars":false,"drones":true,"humans":true}))"}},
        UpdateCase{"TypesConfigEqual", "camera/types_config_data", text(cameracontrol::TypesConfig{}), {}},
        UpdateCase{"TypesConfigMalformed", "camera/types_config_data", R"({"humans": true})", {}},
        UpdateCase{"TestData", "camera/test_data_data", R"({"azimuth": 10, "elevation": 2, "target_id": 5})",
                   {R"(testDataChanged({"azimuth":10,"elevation":2,"target_id":5}))"}},
        UpdateCase{"TestDataEqual", "camera/test_data_data", text(cameracontrol::TestData{}), {}},
        UpdateCase{"TestDataMalformed", "camera/test_data_data", "null", {}},
        UpdateCase{"CurrentTrackTruncated", "camera/current_track_data", "3.9", {"currentTrackChanged(3)"}},
        UpdateCase{"CurrentTrackEqual", "camera/current_track_data", "0", {}},
        UpdateCase{"CurrentTrackAsText", "camera/current_track_data", R"("3")", {}},
        UpdateCase{"Tracks", "camera/tracks_data", "[4, 2.5, 9]", {"tracksChanged(4 2 9)"}},
        UpdateCase{"TracksEqual", "camera/tracks_data", "[]", {}},
        UpdateCase{"TracksMalformed", "camera/tracks_data", R"([1, "2"])", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The missing key makes the handler fail, and the feed turns that into one ERROR entry. The marker
// that follows is still handled, so one bad message does not stop the feed.
TEST(ApiClientCamera, MessageWithoutDataChangesNothingAndIsLoggedByTheFeed)
{
    CameraFixture f;
    f.send(R"({"type": "camera/current_track_data"})");
    f.sync();
    EXPECT_TRUE(f.recorder->events.empty());
    EXPECT_EQ(f.log.count(SeverityLevel::ERROR, "WebSocket message handling failed"), 1) << f.log.dump();
}

// The lists are compared element by element, so the same ids in another order count as a change
// and are announced.
TEST(ApiClientCamera, TracksInAnotherOrderReplaceTheList)
{
    CameraFixture f;
    f.send(R"({"type": "camera/tracks_data", "data": [1, 2]})");
    f.send(R"({"type": "camera/tracks_data", "data": [2, 1]})");
    f.sync();
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"tracksChanged(1 2)", "tracksChanged(2 1)"}));
    EXPECT_EQ(f.camera->tracks(), (qelcore::TracksList{2, 1}));
}

struct AnswerCase
{
    const char* name;
    std::string path;
    // The whole answer including its "data" wrapper, unlike UpdateCase::data, which holds just the
    // value.
    std::string body;
    std::vector<std::string> events;
};

std::ostream& operator<<(std::ostream& os, const AnswerCase& c)
{
    return os << c.name;
}

class ApiClientCameraAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(ApiClientCameraAnswer, ReadAnswerFollowsTheUpdateRule_AMalformedOneIsContained)
{
    const auto& c = GetParam();
    CameraFixture f(false);
    f.fake.setAnswer(c.path, {200, c.body, "application/json"});
    // Derived, not stated in the case: no events and no literal "data": 0 in the body means
    // malformed. {"data": "SPIN"} counts as malformed, {"data": 0} as a valid value that changes
    // nothing. Another valid but unchanged value in the table would be taken for malformed.
    const bool malformed = c.events.empty() && c.body.find("\"data\": 0") == std::string::npos;
    // A malformed answer reports no result, so waiting for eight would run into the limit.
    f.connectLink(malformed ? 7 : 8);
    if (malformed) {
        // The seven good results can all be in before the malformed answer has been handled, so
        // its log entry needs a wait of its own.
        ASSERT_TRUE(waitUntil(
            [&f, &c]() { return f.log.count(SeverityLevel::WARNING, "Invalid answer to " + c.path + ": ") == 1; },
            waitMs))
            << f.log.dump();
    }
    EXPECT_EQ(f.recorder->events, c.events);
    const std::string reported = c.path + " SUCCESS";
    // SUCCESS is reported once the content has been accepted, not merely for status 200.
    EXPECT_EQ(std::count(f.results.begin(), f.results.end(), reported), malformed ? 0 : 1);
    EXPECT_EQ(f.results.size(), malformed ? 7U : 8U);
}

// Answers are held to the same rule as feed messages: 3.9 is cut to 3, and the text "3" is
// refused. An object without "data" counts as malformed as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApiClientCameraAnswer,
    ::testing::Values(
        AnswerCase{"ControlMode", "camera/get_control_mode", R"({"data": "AUTO"})", {"controlModeChanged(AUTO)"}},
        AnswerCase{"ControlModeUnknown", "camera/get_control_mode", R"({"data": "SPIN"})", {}},
        AnswerCase{"RadarFilters", "camera/get_radar_filters", R"({"data": )" + filtersJson + "}",
                   {"radarFiltersChanged(" + filtersJson + ")"}},
        AnswerCase{"RadarFiltersWithoutData", "camera/get_radar_filters", R"({"filters": {}})", {}},
        AnswerCase{"CameraParamsMalformed", "camera/get_camera_params", R"({"data": {"brightness": "x"}})", {}},
        AnswerCase{"TestDataMalformed", "camera/get_test_data", R"({"data": 5})", {}},
        AnswerCase{"CurrentTrackEqual", "camera/get_current_track", R"({"data": 0})", {}},
        AnswerCase{"CurrentTrackTruncated", "camera/get_current_track", R"({"data": 3.9})", {"currentTrackChanged(3)"}},
        AnswerCase{"CurrentTrackAsText", "camera/get_current_track", R"({"data": "3"})", {}},
        AnswerCase{"Tracks", "camera/get_tracks", R"({"data": [7, 8]})", {"tracksChanged(7 8)"}},
        AnswerCase{"TracksNotArray", "camera/get_tracks", R"({"data": 7})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- link state, orientation and the connection switch

TEST(ApiClientCamera, LinkStateIsAskedUntilAnsweredAndAgainAfterTheServiceAnnouncesDisconnected)
{
    CameraFixture f;
    f.fake.setAnswer("camera/get_connection_state", {200, R"({"data": "CONNECTED"})", "application/json"});
    const std::size_t reported = f.results.size();
    // Two questions before the first answer: two reads.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::DISCONNECTED);
    // The first answer cannot have been handled yet, since the event loop has not run between the
    // two calls. The state is still unknown, and this call sends a read too.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::DISCONNECTED);
    ASSERT_TRUE(waitUntil([&f, reported]() { return f.results.size() >= reported + 2; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.requestsTo("camera/get_connection_state").size(), 2U);
    // Both answers say CONNECTED, but the second equals the mirror by then and announces nothing.
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"connectionStateChanged(CONNECTED)"}));
    // Known now: no further read.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::CONNECTED);
    f.send(R"({"type": "camera/connection_state_data", "data": "CONNECTED"})");
    f.sync();
    EXPECT_EQ(f.requestsTo("camera/get_connection_state").size(), 2U);
    EXPECT_EQ(f.recorder->events.size(), 1U);

    // The service announces the camera gone: the next question asks again.
    f.send(R"({"type": "camera/connection_state_data", "data": "DISCONNECTED"})");
    f.sync();
    EXPECT_EQ(f.recorder->events.back(), "connectionStateChanged(DISCONNECTED)");
    f.fake.setAnswer("camera/get_connection_state", {200, R"({"data": 1})", "application/json"});
    // Returns the stored state at once and starts the third read; the new answer shows up later
    // through the signal.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::DISCONNECTED);
    ASSERT_TRUE(waitUntil([&f]() { return f.recorder->events.back() == "connectionStateChanged(CONNECTING)"; }, waitMs));
    // The answer has made the state known, so this call sends nothing and the count below stays at
    // three.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::CONNECTING);
    EXPECT_EQ(f.requestsTo("camera/get_connection_state").size(), 3U);

    // A feed message never makes the state known.
    f.send(R"({"type": "camera/connection_state_data", "data": 0})");
    f.send(R"({"type": "camera/connection_state_data", "data": "CONNECTED"})");
    f.sync();
    const std::size_t before = f.results.size();
    // The 0 made the state unknown again, and the CONNECTED after it updated the value without
    // making it known. The call therefore returns CONNECTED and still sends a fourth read.
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::CONNECTED);
    ASSERT_TRUE(waitUntil([&f, before]() { return f.results.size() > before; }, waitMs));
    EXPECT_EQ(f.requestsTo("camera/get_connection_state").size(), 4U);
}

// Marking the state as known even after an unreadable answer keeps each later call from sending
// another read. The stored value stays as it was.
TEST(ApiClientCamera, LinkStateAnswerThatCannotBeReadStillMakesItKnown)
{
    CameraFixture f;
    f.fake.setAnswer("camera/get_connection_state", {200, R"({"data": "UP"})", "application/json"});
    f.camera->connectionState();
    ASSERT_TRUE(waitUntil(
        [&f]() { return f.log.count(SeverityLevel::WARNING, "Invalid answer to camera/get_connection_state") == 1; },
        waitMs))
        << f.log.dump();
    f.camera->connectionState();
    // Eight reads on connecting and one state question make nine requests, so a tenth would be a
    // repeated question.
    EXPECT_FALSE(f.fake.waitForRequests(10, 200));
    EXPECT_EQ(f.requestsTo("camera/get_connection_state").size(), 1U);
    EXPECT_TRUE(f.recorder->events.empty());
}

// Without a connected link the question is dropped: no request goes out and no result is reported,
// and the caller simply gets the initial state.
TEST(ApiClientCamera, LinkStateIsNotAskedWhileTheDeviceLinkIsDown)
{
    CameraFixture f(false);
    EXPECT_EQ(f.camera->connectionState(), qelcore::ConnectionState::DISCONNECTED);
    EXPECT_FALSE(f.fake.waitForRequests(1, 200));
    EXPECT_TRUE(f.results.empty());
}

// Orientation is passed on without being compared or stored, so the same message sent twice is
// announced twice, unlike the mirrored values.
TEST(ApiClientCamera, EveryOrientationMessageIsAnnounced_AMalformedOneIsNot)
{
    CameraFixture f;
    const std::string orientation = R"({"type": "camera/orientation_data", "data": {"azimuth": 10.5, "elevation": -2, "zoom": 3}})";
    f.send(orientation);
    f.send(orientation);
    f.send(R"({"type": "camera/raw_orientation_data", "data": {"pan": 1, "tilt": 2, "zoomScale": 0.5}})");
    f.send(R"({"type": "camera/orientation_data", "data": {"azimuth": 1, "elevation": 2}})");
    f.send(R"({"type": "camera/raw_orientation_data", "data": 5})");
    f.send(R"({"type": "camera/raw_orientation_data"})");
    f.sync();
    EXPECT_EQ(f.recorder->events,
              (std::vector<std::string>{"orientationChanged(10.5 -2 3)", "orientationChanged(10.5 -2 3)",
                                        "rawOrientationChanged(1 2 0.5)"}));
    // One entry each for the message without zoom, the one whose data is the number 5 and the one
    // without data.
    EXPECT_EQ(f.log.count(SeverityLevel::ERROR, "WebSocket message handling failed"), 3) << f.log.dump();
}

// The service's switch is compared with the client's own setting, and a difference is logged as a
// warning. It neither changes the setting nor announces anything.
TEST(ApiClientCamera, ConnectionSwitchOfTheServiceIsOnlyCompared)
{
    CameraFixture f;
    // The text has to match the log entry exactly, including the two spaces after the first word.
    const std::string warning = "Device  client camera.connection_on setting is different from service setting";
    f.send(R"({"type": "camera/connected_data", "data": false})");
    f.sync();
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, warning), 0);
    f.send(R"({"type": "camera/connected_data", "data": true})");
    // The number 1 is not the boolean false, so it counts as a difference too and brings the total
    // to two.
    f.send(R"({"type": "camera/connected_data", "data": 1})");
    f.sync();
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, warning), 2) << f.log.dump();
    EXPECT_FALSE(f.camera->connected());
    EXPECT_TRUE(f.recorder->events.empty());
}

// ---- commands

struct CommandCase
{
    const char* name;
    std::function<void(ApiClientCamera&)> command;
    const char* path;
    // Compared as parsed JSON, so spacing and key order are free here.
    std::string body;
    // What must be announced before the call returns; empty for commands that keep no value and
    // for values equal to the current one.
    std::vector<std::string> events;
};

std::ostream& operator<<(std::ostream& os, const CommandCase& c)
{
    return os << c.name;
}

class ApiClientCameraCommand : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(ApiClientCameraCommand, ChangesTheMirrorFirstThenPosts)
{
    const auto& c = GetParam();
    CameraFixture f;
    f.fake.setAnswer(c.path, {200, "{}", "application/json"});
    const std::size_t reported = f.results.size();
    c.command(*f.camera);
    // Checked before any wait: the request cannot have been answered yet, so these events come
    // from the local change alone.
    EXPECT_EQ(f.recorder->events, c.events);
    ASSERT_TRUE(waitUntil([&f, reported]() { return f.results.size() > reported; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.results.back(), std::string(c.path) + " SUCCESS");
    const auto sent = f.requestsTo(c.path);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].contentType, "application/json");
    // A JSON object as the device reads it, "{}" included: an empty body is no JSON.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "'" << sent[0].body << "'";
    EXPECT_TRUE(document.isObject()) << "'" << sent[0].body << "'";
    EXPECT_EQ(document.object(), parse(c.body)) << sent[0].body;
    // Compared a second time after the answer: a success must neither announce the value again nor
    // restore the old one.
    EXPECT_EQ(f.recorder->events, c.events);
    // The tracks change only through the service.
    EXPECT_EQ(f.camera->currentTrack(), 0);
}

// The constants from here down to testData, and cameraParams(), are shared by the command and
// failure tests. Each has to differ from the client's initial value, or the setter would announce
// nothing and the expected events would not come.
const qelcore::NetworkAddress otherAddress{QStringLiteral("10.0.0.9"), 8100};
const cameracontrol::RadarFilters radarFilters{3, 500, true};
const cameracontrol::GroundFilters groundFilters{-1, 30, true};
const cameracontrol::TypesConfig typesConfig{false, true, false};
const cameracontrol::TestData testData{45, 5, 11};

// Changes one field and leaves the others at their defaults. 0.75 has an exact binary form, so it
// survives the way through JSON unchanged.
cameracontrol::CameraParams cameraParams()
{
    cameracontrol::CameraParams params;
    params.contrast = 0.75;
    return params;
}

// A setter called with the current value announces nothing but still posts, as the two Unchanged
// cases show. A control mode without an enumerator is kept and announced as 9, while its body
// carries an empty text. Commands without arguments send the object {} rather than an empty body.
INSTANTIATE_TEST_SUITE_P(
    Commands, ApiClientCameraCommand,
    ::testing::Values(
        CommandCase{"Address", [](ApiClientCamera& c) { c.setAddress(otherAddress); }, "camera/set_address",
                    R"({"address": {"host": "10.0.0.9", "port": 8100}})", {"addressChanged(" + text(otherAddress) + ")"}},
        CommandCase{"AddressUnchanged", [](ApiClientCamera& c) { c.setAddress(cameraSettings().address); },
                    "camera/set_address", R"({"address": {"host": "10.0.0.5", "port": 8000}})", {}},
        CommandCase{"Connected", [](ApiClientCamera& c) { c.setConnected(true); }, "camera/set_try_to_connect",
                    R"({"connected": true})", {"connectedChanged(true)"}},
        CommandCase{"ControlMode", [](ApiClientCamera& c) { c.setControlMode(CameraControl::AUTO); },
                    "camera/set_control_mode", R"({"mode": "AUTO"})", {"controlModeChanged(AUTO)"}},
        CommandCase{"ControlModeWithoutKey",
                    [](ApiClientCamera& c) { c.setControlMode(static_cast<CameraControl::ControlMode>(9)); },
                    "camera/set_control_mode", R"({"mode": ""})", {"controlModeChanged(9)"}},
        CommandCase{"RadarFilters", [](ApiClientCamera& c) { c.setRadarFilters(radarFilters); },
                    "camera/set_radar_filters", R"({"filters": )" + text(radarFilters) + "}",
                    {"radarFiltersChanged(" + text(radarFilters) + ")"}},
        CommandCase{"RadarFiltersUnchanged", [](ApiClientCamera& c) { c.setRadarFilters({}); },
                    "camera/set_radar_filters", R"({"filters": )" + text(cameracontrol::RadarFilters{}) + "}", {}},
        CommandCase{"CameraParams", [](ApiClientCamera& c) { c.setCameraParams(cameraParams()); },
                    "camera/set_camera_params", R"({"params": )" + text(cameraParams()) + "}",
                    {"cameraParamsChanged(" + text(cameraParams()) + ")"}},
        CommandCase{"GroundFilters", [](ApiClientCamera& c) { c.setGroundFilters(groundFilters); },
                    "camera/set_ground_filters", R"({"filters": )" + text(groundFilters) + "}",
                    {"groundFiltersChanged(" + text(groundFilters) + ")"}},
        CommandCase{"TypesConfig", [](ApiClientCamera& c) { c.setTypesConfig(typesConfig); },
                    "camera/set_types_config", R"({"config": )" + text(typesConfig) + "}",
                    {"typesConfigChanged(" + text(typesConfig) + ")"}},
        CommandCase{"TestData", [](ApiClientCamera& c) { c.setTestData(testData); }, "camera/set_test_data",
                    R"({"data": )" + text(testData) + "}", {"testDataChanged(" + text(testData) + ")"}},
        CommandCase{"ActiveTargetMode", [](ApiClientCamera& c) { c.setActiveTargetMode(true); },
                    "camera/set_active_target_mode", R"({"active_target_mode": true})", {}},
        CommandCase{"AbsoluteMove", [](ApiClientCamera& c) { c.absoluteMove(1.5, -2, 3); }, "camera/absolute_move",
                    R"({"pan": 1.5, "tilt": -2, "zoom": 3})", {}},
        CommandCase{"RelativeMove", [](ApiClientCamera& c) { c.relativeMove(0.5, 1, -1); }, "camera/relative_move",
                    R"({"pan_diff": 0.5, "tilt_diff": 1, "zoom_diff": -1})", {}},
        CommandCase{"GeoMove", [](ApiClientCamera& c) { c.geoMove(270, 1200.5); }, "camera/geo_move",
                    R"({"azimuth": 270, "distance": 1200.5})", {}},
        CommandCase{"MoveUp", [](ApiClientCamera& c) { c.moveUp(0.25); }, "camera/move_up", R"({"speed": 0.25})", {}},
        CommandCase{"MoveDown", [](ApiClientCamera& c) { c.moveDown(0.5); }, "camera/move_down", R"({"speed": 0.5})", {}},
        CommandCase{"MoveLeft", [](ApiClientCamera& c) { c.moveLeft(1); }, "camera/move_left", R"({"speed": 1})", {}},
        CommandCase{"MoveRight", [](ApiClientCamera& c) { c.moveRight(2); }, "camera/move_right", R"({"speed": 2})", {}},
        CommandCase{"MoveTo", [](ApiClientCamera& c) { c.moveTo(0.1, 0.2); }, "camera/move_to",
                    R"({"xSpeed": 0.1, "ySpeed": 0.2})", {}},
        CommandCase{"ContinuousMove", [](ApiClientCamera& c) { c.continuousMove(-0.3, 0.4); }, "camera/continuous_move",
                    R"({"xSpeed": -0.3, "ySpeed": 0.4})", {}},
        CommandCase{"StopMove", [](ApiClientCamera& c) { c.stopMove(); }, "camera/stop_move", "{}", {}},
        CommandCase{"ZoomIn", [](ApiClientCamera& c) { c.zoomIn(0.7); }, "camera/zoom_in", R"({"speed": 0.7})", {}},
        CommandCase{"ZoomOut", [](ApiClientCamera& c) { c.zoomOut(0.8); }, "camera/zoom_out", R"({"speed": 0.8})", {}},
        CommandCase{"Wiper", [](ApiClientCamera& c) { c.wiper(); }, "camera/wiper", "{}", {}},
        CommandCase{"Calibration", [](ApiClientCamera& c) { c.calibration(); }, "camera/calibration", "{}", {}},
        CommandCase{"SaveConfigs", [](ApiClientCamera& c) { c.saveConfigs(); }, "camera/save_configs", "{}", {}},
        CommandCase{"FocusMove", [](ApiClientCamera& c) { c.focusRelativeMove(2.5, std::nullopt); },
                    "camera/focus/relative_move", R"({"distance": 2.5})", {}},
        CommandCase{"FocusMoveWithSpeed", [](ApiClientCamera& c) { c.focusRelativeMove(2.5, 1); },
                    "camera/focus/relative_move", R"({"distance": 2.5, "speed": 1})", {}},
        CommandCase{"FocusReset", [](ApiClientCamera& c) { c.focusReset(); }, "camera/focus/reset", "{}", {}},
        CommandCase{"SaveFilters", [](ApiClientCamera& c) { c.saveFilters(); }, "camera/save_filters", "{}", {}},
        CommandCase{"NextTrack", [](ApiClientCamera& c) { c.setNextTrack(); }, "camera/set_next_track", "{}", {}},
        CommandCase{"CurrentTrack", [](ApiClientCamera& c) { c.setCurrentTrack(7); }, "camera/set_current_track",
                    R"({"id": 7})", {}},
        CommandCase{"ForcingTrack", [](ApiClientCamera& c) { c.setForcingTrack(8); }, "camera/set_forcing_track",
                    R"({"id": 8})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Restoring belongs to a refused request. Here no request is made, so the new values simply stay
// in the mirror, and no result is reported for them.
TEST(ApiClientCamera, CommandWhileTheLinkIsNotConnectedKeepsItsLocalChangeAndSendsNothing)
{
    CameraFixture f(false);
    f.camera->setConnected(true);
    f.camera->setRadarFilters(radarFilters);
    f.camera->wiper();
    // Leaves no trace: neither an event below nor a request.
    f.camera->setType(CameraControl::THERMAL);
    EXPECT_EQ(f.recorder->events,
              (std::vector<std::string>{"connectedChanged(true)", "radarFiltersChanged(" + text(radarFilters) + ")"}));
    EXPECT_TRUE(f.camera->settings().connectionOn);
    EXPECT_FALSE(f.camera->radarFilters() != radarFilters);
    EXPECT_FALSE(f.fake.waitForRequests(1, 200));
    EXPECT_TRUE(f.results.empty());
}

// A status, or -1 for a service that refuses the connection.
struct FailureCase
{
    const char* name;
    int status;
    const char* result;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// Listening on port 0 lets the system pick a free port. Once the server is closed nothing answers
// there, so a connection to it is refused. The port is not reserved, so ask for it right before
// use.
int closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    return port;
}

class ApiClientCameraFailure : public ::testing::TestWithParam<FailureCase>
{
};

// Runs the eight setters that keep a value, and wiper() as a command with nothing to restore,
// against one kind of answer. The case with status 200 takes the same path and shows that nothing
// is restored or logged on success.
TEST_P(ApiClientCameraFailure, RefusedCommandsAreRolledBackReportedAndLogged)
{
    const auto& c = GetParam();
    CameraFixture f;
    const bool failed = c.status != 200;
    // Listed in the order of the calls below, because the results are compared as an ordered list.
    const std::vector<std::string> paths{"camera/set_address", "camera/set_try_to_connect", "camera/set_control_mode",
                                         "camera/set_radar_filters", "camera/set_camera_params",
                                         "camera/set_ground_filters", "camera/set_types_config", "camera/set_test_data",
                                         "camera/wiper"};
    for (const auto& path : paths) {
        f.fake.setAnswer(path, {c.status, failed ? "refused" : "{}", failed ? "text/plain" : "application/json"});
    }
    if (c.status < 0) {
        // Redirects later requests to a port where nobody listens, so the answers set above are
        // not used in this case. The link has to count as connected still, or the commands would
        // send nothing and each wait would run out.
        f.connection->setNetworkSettings({QStringLiteral("127.0.0.1"), closedPort()});
    }
    // Drops what connecting left behind, since results and warnings are compared in full below.
    f.results.clear();
    f.log.clear();
    // One at a time, so that each rollback follows its own change.
    auto run = [&f](const std::function<void()>& command) {
        const std::size_t before = f.results.size();
        command();
        // A failed ASSERT returns from this lambda, not from the test, so the remaining commands
        // still run.
        ASSERT_TRUE(waitUntil([&f, before]() { return f.results.size() > before; }, waitMs)) << f.log.dump();
    };
    run([&f] { f.camera->setAddress(otherAddress); });
    run([&f] { f.camera->setConnected(true); });
    run([&f] { f.camera->setControlMode(CameraControl::TRACKING); });
    run([&f] { f.camera->setRadarFilters(radarFilters); });
    run([&f] { f.camera->setCameraParams(cameraParams()); });
    run([&f] { f.camera->setGroundFilters(groundFilters); });
    run([&f] { f.camera->setTypesConfig(typesConfig); });
    run([&f] { f.camera->setTestData(testData); });
    run([&f] { f.camera->wiper(); });

    std::vector<std::string> expected;
    // Adds one expected event on success and two on failure. For a refused setConnected(true)
    // these are connectedChanged(true) followed by connectedChanged(false).
    auto change = [&expected, failed](const std::string& changed, const std::string& restored) {
        expected.push_back(changed);
        if (failed) {
            expected.push_back(restored);
        }
    };
    change("addressChanged(" + text(otherAddress) + ")", "addressChanged(" + text(cameraSettings().address) + ")");
    change("connectedChanged(true)", "connectedChanged(false)");
    change("controlModeChanged(TRACKING)", "controlModeChanged(MANUAL)");
    change("radarFiltersChanged(" + text(radarFilters) + ")", "radarFiltersChanged(" + text(cameracontrol::RadarFilters{}) + ")");
    change("cameraParamsChanged(" + text(cameraParams()) + ")", "cameraParamsChanged(" + text(cameracontrol::CameraParams{}) + ")");
    change("groundFiltersChanged(" + text(groundFilters) + ")", "groundFiltersChanged(" + text(cameracontrol::GroundFilters{}) + ")");
    change("typesConfigChanged(" + text(typesConfig) + ")", "typesConfigChanged(" + text(cameracontrol::TypesConfig{}) + ")");
    change("testDataChanged(" + text(testData) + ")", "testDataChanged(" + text(cameracontrol::TestData{}) + ")");
    EXPECT_EQ(f.recorder->events, expected);
    // The comparison itself flips with the outcome: after a failure the old address is back and
    // differs from otherAddress, after a success the two are equal.
    EXPECT_EQ(f.camera->address() != otherAddress, failed);
    EXPECT_EQ(f.camera->connected(), !failed);
    EXPECT_EQ(f.camera->controlMode(), failed ? CameraControl::MANUAL : CameraControl::TRACKING);
    EXPECT_EQ(f.camera->testData() != testData, failed);
    std::vector<std::string> results;
    for (const auto& path : paths) {
        results.push_back(path + " " + c.result);
    }
    EXPECT_EQ(f.results, results);
    if (failed) {
        // The ending expected of each warning. Status 500 gives " (500)"; without an HTTP status
        // there is no number to check, so just the closing bracket is required.
        const std::string code = c.status > 0 ? " (" + std::to_string(c.status) + ")" : ")";
        for (const auto& path : paths) {
            EXPECT_EQ(f.log.count(SeverityLevel::WARNING, path + " failed: "), 1) << f.log.dump();
        }
        int ours = 0;
        // The link may log warnings of its own in these cases, so those that do not begin with
        // "camera/" are passed over.
        for (const auto& message : f.log.messages(SeverityLevel::WARNING)) {
            if (message.rfind("camera/", 0) == 0) {
                ++ours;
                // The subtraction cannot go below zero: a message that gets here has at least the
                // seven characters of "camera/", and the longest ending, such as " (500)", has
                // six.
                EXPECT_EQ(message.substr(message.size() - code.size()), code) << message;
            }
        }
        // Nine paths and nine warnings: together with the check per path, this rules out a second
        // entry for the same failure.
        EXPECT_EQ(ours, static_cast<int>(paths.size())) << f.log.dump();
    } else {
        EXPECT_TRUE(f.log.messages(SeverityLevel::WARNING).empty()) << f.log.dump();
    }
}

// 401 and 403 have results of their own, while a server error and a refused connection both end as
// UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Statuses, ApiClientCameraFailure,
                         ::testing::Values(FailureCase{"Ok", 200, "SUCCESS"},
                                           FailureCase{"Unauthorized", 401, "UNAUTHORIZED"},
                                           FailureCase{"Forbidden", 403, "NOT_PERMITTED"},
                                           FailureCase{"ServerError", 500, "UNKNOWN"},
                                           FailureCase{"ConnectionRefused", -1, "UNKNOWN"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- nothing reaches a destroyed client

TEST(ApiClientCamera, FeedMessageAfterDestructionReachesNothing)
{
    CameraFixture f;
    f.camera.reset();
    int markers = 0;
    // sync() needs the client's orientation handler, which is gone here, so the test registers a
    // marker type directly on the feed. Messages are handled in order, so once this one has been
    // counted the two before it are done.
    f.connection->webSocketClient()->registerHandler(QStringLiteral("test/marker"),
                                                     [&markers](const QJsonObject&) { ++markers; });
    f.send(R"({"type": "camera/tracks_data", "data": [1]})");
    f.send(R"({"type": "camera/connected_data", "data": true})");
    f.send(R"({"type": "test/marker"})");
    ASSERT_TRUE(waitUntil([&markers]() { return markers == 1; }, waitMs));
    EXPECT_EQ(f.log.count(SeverityLevel::ERROR, "WebSocket message handling failed"), 0) << f.log.dump();
    // The connected message carries true against a setting of false, so a handler left behind
    // would have logged this warning.
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "setting is different"), 0) << f.log.dump();
}

TEST(ApiClientCamera, AnswerAfterDestructionReachesNothing)
{
    CameraFixture f;
    // The last field holds the answer back until releaseHeld(), which lets the test destroy the
    // client while its requests are under way. Status 500 is chosen because its handling would
    // restore a field of the client.
    f.fake.setAnswer("camera/set_radar_filters", {500, "late", "text/plain", true});
    f.fake.setAnswer("camera/get_connection_state", {200, R"({"data": 2})", "application/json", true});
    const std::size_t sent = f.fake.requests().size();
    f.camera->setRadarFilters(radarFilters);
    f.camera->connectionState();
    // Both requests must have reached the service first; otherwise the test could destroy the
    // client before there was anything to answer.
    ASSERT_TRUE(f.fake.waitForRequests(sent + 2, waitMs));
    const std::size_t reported = f.results.size();
    f.camera.reset();
    f.fake.releaseHeld();
    // The link's HTTP client hands every answer still under way to its callback before it goes.
    f.connection.reset();
    // The callbacks are bound to a context object that died with the client. The late answers
    // therefore neither report a result nor log the failure, and no destroyed field is touched.
    EXPECT_EQ(f.results.size(), reported);
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "camera/set_radar_filters failed"), 0) << f.log.dump();
}

} // namespace api_client_camera_test
