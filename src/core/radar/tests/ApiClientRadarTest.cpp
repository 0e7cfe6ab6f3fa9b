/*
 * Runs ApiClientRadar against a fake HTTP and feed service over a real DeviceConnection and checks
 * what it keeps, announces and sends. A test sets the service's answers, brings the link up, then
 * either pushes feed messages or calls a command; the recorder turns the client's signals into
 * text, the fixture collects the operation results, and both are compared as ordered lists. Since
 * the work is asynchronous, a marker message closes a run of feed messages, and requests are
 * followed by waiting for their results. Answers have to be set before the action that asks for
 * them.
 */
#include "FakeDeviceService.h"

#include "core/radar/ApiClientRadar.h"
#include "core/radar/RadarPositionVsJson.h"
#include "core/radar/RadarSettingsVsJson.h"
#include "core/radar/RadarWorkzoneVsJson.h"

#include "httpconnector/HttpClient.h"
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
#include <string>
#include <vector>

namespace api_client_radar_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::ReceivedRequest;
using fake_device_service::waitUntil;
using qelcore::ApiClientRadar;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using qelcore::OperationResult;
using qelcore::RadarSettings;
using qelcore::SynchronizationState;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// Upper limit in milliseconds for waits that are expected to succeed. Checks that nothing was sent
// use 200 ms instead, because they spend their whole time whenever they pass.
constexpr int waitMs = 5000;
// The level that marks the test's own jammer message, sent after a case to know it was handled.
constexpr double markerLevel = -12345;

// Gives the enumerator's name through Qt's meta-object data, so E has to be an enum registered
// with Qt. A number without an enumerator has no key, and the number itself is used then: a model
// of 77 becomes "77".
template <class E>
std::string key(E value)
{
    const char* text = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    return text != nullptr ? text : std::to_string(static_cast<int>(value));
}

// Gives the argument text used in recorded events. The bool branch has to stand before the
// arithmetic one, since bool is arithmetic too and would come out as 1 or 0. A type without a
// branch of its own gives "value": the event then shows that the signal came, not what it carried.
template <class T>
std::string text(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        return key(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
        // A stream writes 55.5 as "55.5" and a double of 1 as "1", which is how the expected
        // events spell them; std::to_string would give 55.500000.
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return "value";
    }
}

// Chosen over the general template for optionals, because it is more specialised. A telemetry
// value that was cleared is thus recorded as "none", and one that is set looks like the plain
// value.
template <class T>
std::string text(const std::optional<T>& value)
{
    return value ? text(*value) : std::string("none");
}

// Every announcement of the client's holders, as "signal(argument)", in order.
class Recorder
{
public:
    // The connections have no context object, so each lasts until its sender is destroyed.
    // Telemetry values get the prefix "telemetry." because names such as frequencyChanged exist in
    // the probe holder as well. A signal that is not connected here leaves no trace in the events,
    // so a new one has to be added before a test can expect it.
    explicit Recorder(ApiClientRadar& radar)
    {
        auto* c = radar.connectionSignals();
        on(c, &qelcore::ConnectionSignals::addressChanged, "addressChanged");
        on(c, &qelcore::ConnectionSignals::connectedChanged, "connectedChanged");
        on(c, &qelcore::ConnectionSignals::connectionStateChanged, "connectionStateChanged");
        on(radar.positionSignals(), &qelcore::RadarPositionSignals::positionChanged, "positionChanged");
        on(radar.physicalZonesSignals(), &qelcore::RadarPhysicalZonesSignals::workzoneChanged, "workzoneChanged");
        auto* g = radar.generalSignals();
        on(g, &qelcore::RadarGeneralSignals::monitoringModeChanged, "monitoringModeChanged");
        on(g, &qelcore::RadarGeneralSignals::classifierChanged, "classifierChanged");
        on(g, &qelcore::RadarGeneralSignals::modelChanged, "modelChanged");
        // Connected by hand because text() has no branch for QString and would record only
        // "value".
        QObject::connect(g, &qelcore::RadarGeneralSignals::idChanged,
                         [this](const QString& id) { events.push_back("idChanged(" + id.toStdString() + ")"); });
        on(g, &qelcore::RadarGeneralSignals::settingsChanged, "settingsChanged");
        auto* p = radar.probeSignals();
        on(p, &qelcore::RadarProbeSignals::powerOnChanged, "powerOnChanged");
        on(p, &qelcore::RadarProbeSignals::frequencyChanged, "frequencyChanged");
        on(p, &qelcore::RadarProbeSignals::sensitivityChanged, "sensitivityChanged");
        on(p, &qelcore::RadarProbeSignals::extrapolTimeChanged, "extrapolTimeChanged");
        on(p, &qelcore::RadarProbeSignals::thresholdControlChanged, "thresholdControlChanged");
        on(p, &qelcore::RadarProbeSignals::amplitudeThresholdChanged, "amplitudeThresholdChanged");
        on(p, &qelcore::RadarProbeSignals::velocityThresholdChanged, "velocityThresholdChanged");
        auto* s = radar.probeSyncSignals();
        on(s, &qelcore::RadarProbeSyncSignals::powerOnStateChanged, "powerOnStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::frequencyStateChanged, "frequencyStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::sensitivityStateChanged, "sensitivityStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::extrapolTimeStateChanged, "extrapolTimeStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::thresholdControlStateChanged, "thresholdControlStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::amplitudeThresholdStateChanged, "amplitudeThresholdStateChanged");
        on(s, &qelcore::RadarProbeSyncSignals::velocityThresholdStateChanged, "velocityThresholdStateChanged");
        QObject::connect(radar.jammerSignals(), &qelcore::RadarJammerSignals::jammerDataChanged,
                         [this](const qelcore::JammerData& data) {
                             // The comparison can be exact, since a floating-point number holds
                             // the whole number -12345 without rounding. The marker is counted and
                             // not recorded, so sync() adds nothing to the events a test compares.
                             if (data.levels[0] == markerLevel) {
                                 ++markers;
                             } else {
                                 events.push_back("jammerDataChanged(" + text(data.levels[0]) + ")");
                             }
                         });
        auto* t = radar.telemetrySignals();
        on(t, &qelcore::RadarTelemetrySignals::modeChanged, "telemetry.modeChanged");
        on(t, &qelcore::RadarTelemetrySignals::frequencyChanged, "telemetry.frequencyChanged");
        on(t, &qelcore::RadarTelemetrySignals::sensitivityChanged, "telemetry.sensitivityChanged");
        on(t, &qelcore::RadarTelemetrySignals::extrapolTimeChanged, "telemetry.extrapolTimeChanged");
        on(t, &qelcore::RadarTelemetrySignals::thresholdControlChanged, "telemetry.thresholdControlChanged");
        on(t, &qelcore::RadarTelemetrySignals::amplitudeThresholdChanged, "telemetry.amplitudeThresholdChanged");
        on(t, &qelcore::RadarTelemetrySignals::velocityThresholdChanged, "telemetry.velocityThresholdChanged");
        on(t, &qelcore::RadarTelemetrySignals::cpuLoadChanged, "telemetry.cpuLoadChanged");
        on(t, &qelcore::RadarTelemetrySignals::temperatureChanged, "telemetry.temperatureChanged");
        on(t, &qelcore::RadarTelemetrySignals::hardwareStatusChanged, "telemetry.hardwareStatusChanged");
        on(t, &qelcore::RadarTelemetrySignals::deviceStatusChanged, "telemetry.deviceStatusChanged");
        on(t, &qelcore::RadarTelemetrySignals::clutterLevelsChanged, "telemetry.clutterLevelsChanged");
        on(t, &qelcore::RadarTelemetrySignals::antennaStatusListChanged, "telemetry.antennaStatusListChanged");
        on(t, &qelcore::RadarTelemetrySignals::conditionChanged, "conditionChanged");
        on(t, &qelcore::RadarTelemetrySignals::temperatureConditionChanged, "temperatureConditionChanged");
        on(t, &qelcore::RadarTelemetrySignals::hardwareConditionChanged, "hardwareConditionChanged");
        on(t, &qelcore::RadarTelemetrySignals::clutterConditionChanged, "clutterConditionChanged");
    }

    std::vector<std::string> events;
    int markers = 0;

private:
    // The holder and argument types are deduced from the signal's pointer, so one helper serves
    // all the connections above that need no special text. The name is captured by value, because
    // the lambda runs long after this call has returned.
    template <class Holder, class... Args>
    void on(Holder* holder, void (Holder::*signal)(Args...), const std::string& name)
    {
        QObject::connect(holder, signal, [this, name](Args... args) {
            // The fold below turns every argument into text but keeps only the last one, so the
            // form "signal(argument)" fits signals with a single argument.
            std::string argument;
            ((argument = text(std::decay_t<Args>(args))), ...);
            events.push_back(name + "(" + argument + ")");
        });
    }
};

// Compact output has no space after a colon. A message built this way therefore does not contain
// the spaced text by which applyPrior() recognises a radar link that comes up.
std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Text that is not a JSON object gives an empty object, so a broken request body shows up as a
// difference from the expected keys.
QJsonObject parse(const std::string& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// Fills size bytes with 1 and sets the one at index at to value; at must be below size. For
// example (24, 6, 2) gives 24 bytes with a 2 at index 6, which encode to 32 characters without
// padding.
std::string base64Bytes(std::size_t size, std::size_t at, unsigned char value)
{
    QByteArray bytes(static_cast<int>(size), '\1');
    bytes[static_cast<int>(at)] = static_cast<char>(value);
    return bytes.toBase64().toStdString();
}

// Joins the seven synchronization states with spaces, in the order power on, frequency,
// sensitivity, extrapolation time, threshold control, amplitude threshold, velocity threshold.
// Expected strings in the cases rely on this order: "UNKNOWN WAIT_CONFIRM UNKNOWN ..." means that
// only the frequency moved.
std::string states(const ApiClientRadar& radar)
{
    return key(radar.powerOnState()) + " " + key(radar.frequencyState()) + " " + key(radar.sensitivityState()) + " "
           + key(radar.extrapolTimeState()) + " " + key(radar.thresholdControlState()) + " "
           + key(radar.amplitudeThresholdState()) + " " + key(radar.velocityThresholdState());
}

// Repeats one state seven times in the form that states() produces, so the number of repetitions
// has to follow the number of parameters listed there.
std::string allStates(const char* state)
{
    std::string s = state;
    return s + " " + s + " " + s + " " + s + " " + s + " " + s + " " + s;
}

// A fake radar service behind a real device link, with the client under test.
class RadarFixture
{
public:
    // With connect set to false the link stays down, which lets a test set answers, limits or
    // extra signal handlers before the first link reaction. By default the constructor returns
    // only after that reaction has been answered, or after its waits have run out.
    explicit RadarFixture(bool connect = true)
    {
        // An empty data object lets the telemetry request succeed without setting a value, so
        // tests that bring the radar link up see no telemetry events they did not ask for.
        fake.setAnswer("radar/get_telemetry", {200, R"({"data": {}})", "application/json"});
        zef::rest::ConnectionTimings timings;
        // A short delay lets a dropped feed come back well within waitMs, which the reconnection
        // tests depend on.
        timings.restartDelay = 100ms;
        connection = std::make_unique<DeviceConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("radar-1"), nullptr, timings);
        // Connected before the client exists, so no result of its requests is missed. Each entry
        // is the path without the /api/v1/ prefix, a space and the result key, such as
        // "radar/set_power_on SUCCESS".
        QObject::connect(connection.get(), &DeviceConnection::operationResultReceived,
                         [this](const QString& path, OperationResult::Value result) {
                             results.push_back(path.toStdString() + " " + key(result));
                         });
        radar = std::make_unique<ApiClientRadar>(connection.get(), RadarSettings(Model::SK_620));
        recorder = std::make_unique<Recorder>(*radar);
        if (connect) {
            connectLink();
        }
    }

    // Connects and waits for both answers of the link reaction.
    void connectLink(std::size_t resultsBefore = 0)
    {
        connection->start(false);
        EXPECT_TRUE(waitUntil([this]() { return connection->state() == DeviceConnectionState::CONNECTED; }, waitMs))
            << log.dump();
        // The two results belong to radar/get_settings and radar/get_connection_state. Only their
        // number is checked, so a failed request ends the wait as well as a successful one; tests
        // that care about the outcome look at results themselves.
        EXPECT_TRUE(waitUntil([this, resultsBefore]() { return results.size() >= resultsBefore + 2; }, waitMs))
            << log.dump();
    }

    void send(const std::string& json)
    {
        fake.sendText(QString::fromStdString(json));
    }

    // Sends the marker and waits for it: everything sent before has been handled.
    void sync()
    {
        // The count is taken before the marker is sent, so a marker left over from an earlier call
        // cannot end this wait. Jammer data suits the purpose because the client announces it
        // every time, even when it equals the last one.
        const int before = recorder->markers;
        QJsonArray levels;
        levels.append(markerLevel);
        // The marker level and these 15 zeros make up the 16 levels of a jammer message.
        for (int i = 1; i < 16; ++i) {
            levels.append(0);
        }
        send(compact({{"type", "radar/jammer_data"}, {"data", QJsonObject{{"levels", levels}}}}));
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later checks still run and may fail as a consequence.
        ASSERT_TRUE(waitUntil([this, before]() { return recorder->markers > before; }, waitMs)) << log.dump();
    }

    // Sends the messages one by one; a radar link that comes up also waits for its telemetry answer,
    // which would otherwise overtake the messages after it.
    void applyPrior(const std::vector<std::string>& messages)
    {
        for (const auto& message : messages) {
            // Taken before the message goes out, because the telemetry answer may already arrive
            // during sync() and would otherwise be counted as an old one.
            const std::size_t reported = results.size();
            send(message);
            sync();
            // This is a plain text search, so it depends on the spelling with one space after the
            // colon and on the key CONNECTED. A prior message that gave the same state as a number
            // or in compact form would not be waited for.
            if (message.find(R"("data": "CONNECTED")") != std::string::npos
                && message.find("radar/connection_state_data") != std::string::npos) {
                ASSERT_TRUE(waitUntil([this, reported]() { return results.size() > reported; }, waitMs)) << log.dump();
            }
        }
        // Feed handling is settled once more here, after the last wait for a telemetry answer.
        sync();
    }

    // Takes the path in the short form used in results and adds the prefix under which the service
    // sees it.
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

    // Members are destroyed in reverse order, so the recorder goes before the client, the client
    // before the connection it was built on, and the connection before the fake service. The log
    // is created first and destroyed last, so it covers the life of all the others.
    LogCapture log;
    FakeDeviceService fake;
    std::unique_ptr<DeviceConnection> connection;
    std::unique_ptr<ApiClientRadar> radar;
    std::unique_ptr<Recorder> recorder;
    std::vector<std::string> results;
};

// ---- link reaction and requests

TEST(ApiClientRadar, EachConnectedResetsTheStatesAndAsksForSettingsAndLinkState_DisconnectedKeepsTheMirror)
{
    // Unconnected at first, because the answers and the extra settingsChanged handler must be in
    // place before the first link reaction.
    RadarFixture f(false);
    RadarSettings served(Model::TL_340);
    served.id = QStringLiteral("served");
    served.frequency = Frequency::FREQ_5730;
    f.fake.setAnswer("radar/get_settings",
                     {200, compact(ToJsonConverter<RadarSettings>::convert(served).toObject()), "application/json"});
    // CONNECTING is chosen with care: CONNECTED would make the client ask for telemetry too, and
    // the exact counts of two requests and two results would no longer hold. It also means that
    // applied settings end as SYNCHRONIZED, where a connected radar link would give WAIT_CONFIRM.
    f.fake.setAnswer("radar/get_connection_state", {200, R"({"data": "CONNECTING"})", "application/json"});
    // The answer is applied before its success is reported.
    std::optional<std::vector<std::string>> reportedWhenApplied;
    // Copies the results as they stand at the moment the settings are announced. If
    // radar/get_settings were already among them, a listener to the result could still read the
    // old mirror.
    QObject::connect(f.radar->generalSignals(), &qelcore::RadarGeneralSignals::settingsChanged,
                     [&f, &reportedWhenApplied](const RadarSettings&) { reportedWhenApplied = f.results; });
    f.connectLink();
    ASSERT_TRUE(reportedWhenApplied.has_value());
    for (const auto& result : *reportedWhenApplied) {
        EXPECT_EQ(result.find("radar/get_settings"), std::string::npos) << result;
    }
    // Issued in this order; the pool may deliver them to the service in either.
    std::vector<std::string> asked;
    for (const auto& request : f.fake.requests()) {
        EXPECT_EQ(request.method, "GET");
        asked.push_back(request.path);
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/radar/get_connection_state", "/api/v1/radar/get_settings"}));
    EXPECT_EQ(f.radar->id(), QStringLiteral("served"));
    EXPECT_EQ(f.radar->model(), Model::TL_340);
    EXPECT_EQ(f.radar->frequency(), Frequency::FREQ_5730);
    EXPECT_EQ(f.radar->connectionState(), qelcore::ConnectionState::CONNECTING);
    EXPECT_EQ(states(*f.radar), allStates("SYNCHRONIZED"));
    // The two answers may arrive in either order, so the results are sorted before they are
    // compared.
    std::sort(f.results.begin(), f.results.end());
    EXPECT_EQ(f.results, (std::vector<std::string>{"radar/get_connection_state SUCCESS", "radar/get_settings SUCCESS"}));

    // The link drops: only the states go; then it comes back and everything is asked again.
    f.fake.sendText(R"({"type": "radar/telemetry_parameter_data", "tag": "cpu_load", "data": 12})");
    // The value 12 is put into the telemetry mirror to show below that a dropped link leaves it
    // there. It has to be handled before the events are cleared, or its signal would be counted
    // with those of the drop.
    f.sync();
    f.recorder->events.clear();
    f.fake.closeFeedClients();
    ASSERT_TRUE(waitUntil([&f]() { return f.connection->state() != DeviceConnectionState::CONNECTED; }, waitMs));
    EXPECT_EQ(states(*f.radar), allStates("UNKNOWN"));
    EXPECT_EQ(f.radar->id(), QStringLiteral("served"));
    EXPECT_EQ(f.radar->connectionState(), qelcore::ConnectionState::CONNECTING);
    EXPECT_EQ(f.radar->telemetryData().cpuLoad, std::optional<unsigned>(12));
    // One signal for each of the seven states going from SYNCHRONIZED to UNKNOWN, and none for a
    // value.
    EXPECT_EQ(f.recorder->events.size(), 7U);
    // Four results in all: two from the first reaction and two from the one after the link has
    // come back.
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 4; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.fake.requests().size(), 4U);
    EXPECT_EQ(f.requestsTo("radar/get_settings").size(), 2U);
    EXPECT_EQ(f.requestsTo("radar/get_connection_state").size(), 2U);
    EXPECT_EQ(states(*f.radar), allStates("SYNCHRONIZED"));
}

TEST(ApiClientRadar, CommandWhileTheLinkIsNotConnectedKeepsItsLocalChangeAndSendsNothing)
{
    RadarFixture f(false);
    // One command of each kind is tried, a probe parameter and the classifier. Both change the
    // mirror and announce it at once, although the link was never started.
    f.radar->setPowerOn(true);
    f.radar->setupClassifier(QJsonObject{{"k", 1}});
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"powerOnChanged(true)", "classifierChanged(value)"}));
    EXPECT_TRUE(f.radar->powerOn());
    EXPECT_EQ(f.radar->classifier(), (QJsonObject{{"k", 1}}));
    // Nothing may arrive later either. The empty results show that a command that was not sent is
    // not reported as a failure.
    EXPECT_FALSE(f.fake.waitForRequests(1, 200));
    EXPECT_TRUE(f.results.empty());
}

// Both reads of the link reaction are held by the device, with a read time-out far beyond the test's waits, and the
// link comes up again and again meanwhile: a command still goes out when it is given.
TEST(ApiClientRadar, ACommandReachesTheDeviceWhileItKeepsEveryReadWaiting)
{
    RadarFixture f(false);
    // The last argument makes the service hold the answer until releaseHeld() is called, so the
    // read stays under way.
    f.fake.setAnswer("radar/get_settings", {200, "{}", "application/json", true});
    f.fake.setAnswer("radar/get_connection_state", {200, R"({"data": "CONNECTED"})", "application/json", true});
    f.fake.setAnswer("radar/set_power_on", {200, "{}", "application/json"});
    // At 60 seconds against waits of 5, no read can time out during the test and make room for the
    // command that way.
    f.connection->httpClient()->setReadTimeout(60s);
    f.connection->start(false);
    ASSERT_TRUE(waitUntil([&f]() { return f.connection->state() == DeviceConnectionState::CONNECTED; }, waitMs));
    ASSERT_TRUE(f.fake.waitForRequests(2, waitMs));
    for (int again = 0; again < 3; ++again) {
        // The state alone is not enough, because it can still read CONNECTED just after the feed
        // was closed. A higher number of feed connections proves that the link really went down
        // and came up again.
        const int seen = f.fake.feedConnectionsSeen();
        f.fake.closeFeedClients();
        ASSERT_TRUE(waitUntil(
            [&f, seen]() {
                return f.fake.feedConnectionsSeen() > seen && f.connection->state() == DeviceConnectionState::CONNECTED;
            },
            waitMs))
            << f.log.dump();
    }

    f.radar->setPowerOn(true);
    ASSERT_TRUE(waitUntil([&f]() { return !f.requestsTo("radar/set_power_on").empty(); }, waitMs)) << f.log.dump();
    const auto sentPowerOn = [&f]() {
        // The whole list is searched, since the command's result need not be the last one to come
        // in.
        return std::find(f.results.begin(), f.results.end(), "radar/set_power_on SUCCESS") != f.results.end();
    };
    ASSERT_TRUE(waitUntil(sentPowerOn, waitMs)) << f.log.dump();
    // Of each read one runs and at most one waits: the reactions' later reads replaced the earlier waiting ones.
    EXPECT_EQ(f.requestsTo("radar/get_settings").size(), 1U);
    EXPECT_EQ(f.requestsTo("radar/get_connection_state").size(), 1U);
    // The link has come up four times, so each read was asked for four times. Once the held answer
    // is released, the single waiting read goes out, which makes two requests at the service and
    // not four.
    f.fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&f]() { return f.requestsTo("radar/get_settings").size() == 2U; }, waitMs)) << f.log.dump();
    ASSERT_TRUE(waitUntil([&f]() { return f.requestsTo("radar/get_connection_state").size() == 2U; }, waitMs));
}

// The service's answer to a read is far beyond the client's bound: it fails as a transport error, nothing of it is
// applied, and the normal answer of the next link reaction is.
TEST(ApiClientRadar, TooLargeSettingsAnswerChangesNothingAndALaterNormalOneIsApplied)
{
    RadarFixture f(false);
    // The limit is 64 * 1024 = 65536 bytes, the number that the expected log text below repeats.
    f.connection->httpClient()->setMaxAnswerBytes(64 * 1024);
    QJsonObject served = ToJsonConverter<RadarSettings>::convert(RadarSettings(Model::TL_340)).toObject();
    served["id"] = "served";
    QJsonObject padded = served;
    // The padding alone is 131072 characters, twice the limit. The rest of the object is valid, so
    // only its size can be the reason why it is not applied.
    padded["padding"] = QString(128 * 1024, QLatin1Char('x'));
    f.fake.setAnswer("radar/get_settings", {200, compact(padded), "application/json"});
    f.fake.setAnswer("radar/get_connection_state", {200, R"({"data": "CONNECTING"})", "application/json"});
    const QString idBefore = f.radar->id();
    f.connectLink();
    EXPECT_EQ(f.radar->model(), Model::SK_620);
    EXPECT_EQ(f.radar->id(), idBefore);
    std::sort(f.results.begin(), f.results.end());
    EXPECT_EQ(f.results, (std::vector<std::string>{"radar/get_connection_state SUCCESS", "radar/get_settings UNKNOWN"}));
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING,
                          "Request /api/v1/radar/get_settings answer is larger than 65536 bytes, dropped unread"),
              1)
        << f.log.dump().substr(0, 4096);
    // The failure is logged once with the transport error, and the next check makes sure that the
    // padding itself does not get into the log.
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "radar/get_settings failed: Read error (4)"), 1);
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "xxxx"), 0);

    // The normal answer is set and the old results are cleared before the feed is closed, so the
    // wait for two results counts only those of the new link reaction.
    f.fake.setAnswer("radar/get_settings", {200, compact(served), "application/json"});
    f.results.clear();
    f.fake.closeFeedClients();
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 2; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.radar->model(), Model::TL_340);
    EXPECT_EQ(f.radar->id(), QStringLiteral("served"));
}

TEST(ApiClientRadar, MirrorOnlySettersAnnounceRealChangesAndSendNothing)
{
    RadarFixture f;
    const std::size_t sent = f.fake.requests().size();
    f.recorder->events.clear();
    // These four setters get values equal to what the client already holds, and no event may
    // follow.
    f.radar->setSettings(f.radar->settings());
    f.radar->setGlobalBlankZones({});
    f.radar->setAddress(f.radar->address());
    f.radar->setModel(Model::SK_620);
    EXPECT_TRUE(f.recorder->events.empty());
    f.radar->setAddress({QStringLiteral("10.1.1.1"), 5000});
    f.radar->setModel(Model::SK_1500);
    f.radar->setMonitoringMode(true);
    // Replacing the settings as a whole gives a single settingsChanged. The new velocity threshold
    // of 9 gets no signal of its own, and its state stays UNKNOWN because nothing was exchanged
    // with the service.
    RadarSettings other = f.radar->settings();
    other.velocityThreshold = 9;
    f.radar->setSettings(other);
    EXPECT_EQ(f.recorder->events,
              (std::vector<std::string>{"addressChanged(value)", "modelChanged(SK_1500)", "monitoringModeChanged(true)",
                                        "settingsChanged(value)"}));
    EXPECT_EQ(f.radar->velocityThreshold(), 9U);
    EXPECT_EQ(f.radar->velocityThresholdState(), SynchronizationState::UNKNOWN);
    EXPECT_FALSE(f.fake.waitForRequests(sent + 1, 200));
}

class ApiClientRadarSubscription : public ::testing::TestWithParam<const char*>
{
};

// Registering a second handler for a type throws, which is used here to see whether the client
// holds that type. The link is not needed for this, so the fixture stays unconnected.
TEST_P(ApiClientRadarSubscription, TypeIsTakenWhileTheClientLives)
{
    RadarFixture f(false);
    const QString type = QString::fromLatin1(GetParam());
    EXPECT_THROW(f.connection->webSocketClient()->registerHandler(type, [](const QJsonObject&) {}),
                 exception::DuplicateEntity);
    // Destroying the client has to release its handlers; if one stayed, the same registration
    // would throw again.
    f.radar.reset();
    EXPECT_NO_THROW(f.connection->webSocketClient()->registerHandler(type, [](const QJsonObject&) {}));
}

// The message types the client listens to. A type added to the client needs a line here to have
// its release checked.
INSTANTIATE_TEST_SUITE_P(Types, ApiClientRadarSubscription,
                         ::testing::Values("radar/connected_data", "radar/connection_state_data", "radar/position_data",
                                           "radar/workzone_data", "radar/model_data", "radar/settings_data",
                                           "radar/probe_parameter_data", "radar/jammer_data",
                                           "radar/telemetry_parameter_data"));

// ---- probe parameters, telemetry and power on

struct SyncCase
{
    // Also becomes the name of the test, so it has to be unique within the suite and consist of
    // letters, digits and underscores.
    const char* name;
    // Messages that bring the client into the starting position. The events they cause are cleared
    // before the message under test is sent.
    std::vector<std::string> prior;
    std::string message;
    // Compared as a whole, so an extra signal or a different order fails the case just as a
    // missing one does.
    std::vector<std::string> events;
    // The seven states afterwards, or empty to leave them unchecked.
    std::string states;
};

// GoogleTest prints a failed case's parameter through this operator; without it the struct would
// be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const SyncCase& c)
{
    return os << c.name;
}

// The data is pasted in as JSON text, so a string has to bring its own quotes: "3" is sent as a
// number, while a key is passed with quotes inside a raw literal.
std::string probe(const std::string& tag, const std::string& data)
{
    return R"({"type": "radar/probe_parameter_data", "tag": ")" + tag + R"(", "data": )" + data + "}";
}

// Same form as probe(), and some tags, such as frequency, exist in both. Only the type tells a
// setting of the service from a value reported by the radar.
std::string telemetry(const std::string& tag, const std::string& data)
{
    return R"({"type": "radar/telemetry_parameter_data", "tag": ")" + tag + R"(", "data": )" + data + "}";
}

// The spelling matters: applyPrior() searches for exactly this data text to know that a telemetry
// request will follow.
const std::string radarLinkConnected = R"({"type": "radar/connection_state_data", "data": "CONNECTED"})";

class ApiClientRadarSync : public ::testing::TestWithParam<SyncCase>
{
};

TEST_P(ApiClientRadarSync, MessageMovesValuesAndStates)
{
    const auto& c = GetParam();
    RadarFixture f;
    f.applyPrior(c.prior);
    // Clears what the connection and the prior messages caused, so the comparison starts with the
    // message under test.
    f.recorder->events.clear();
    f.send(c.message);
    f.sync();
    EXPECT_EQ(f.recorder->events, c.events);
    if (!c.states.empty()) {
        EXPECT_EQ(states(*f.radar), c.states);
    }
}

// The surrounding quotes make the Base64 text a JSON string. With a 2 at index 6 the case
// DeviceStatusProbe expects the power state to be CONFIRMED while power is on, the same outcome as
// for the mode PROBE, whose number is 2.
const std::string statusProbe = R"(")" + base64Bytes(24, 6, 2) + R"(")";

INSTANTIATE_TEST_SUITE_P(
    Messages, ApiClientRadarSync,
    ::testing::Values(
        SyncCase{"ProbeSameValueWhileRadarLinkConnected", {radarLinkConnected}, probe("frequency", R"("FREQ_5640")"),
                 {"frequencyStateChanged(WAIT_CONFIRM)"}, "UNKNOWN WAIT_CONFIRM UNKNOWN UNKNOWN UNKNOWN UNKNOWN UNKNOWN"},
        SyncCase{"ProbeNumberWhileRadarLinkDown", {}, probe("frequency", "3"),
                 {"frequencyChanged(FREQ_5694)", "frequencyStateChanged(SYNCHRONIZED)"}, ""},
        // A number is taken only when an enumerator has it.
        SyncCase{"ProbeFractionOfAnEnumeration", {}, probe("frequency", "3.9"), {}, allStates("UNKNOWN")},
        SyncCase{"ProbeRepeated", {probe("power_on", "true")}, probe("power_on", "true"), {}, ""},
        SyncCase{"ProbeUnsignedTruncated", {}, probe("amplitude_threshold", "120.7"),
                 {"amplitudeThresholdChanged(120)", "amplitudeThresholdStateChanged(SYNCHRONIZED)"}, ""},
        SyncCase{"ProbeUnsignedAsText", {}, probe("velocity_threshold", R"("5")"), {}, allStates("UNKNOWN")},
        SyncCase{"ProbeKeyText", {}, probe("threshold_control", R"("MANUAL")"),
                 {"thresholdControlChanged(MANUAL)", "thresholdControlStateChanged(SYNCHRONIZED)"}, ""},
        SyncCase{"ProbeUnknownKeyText", {}, probe("sensitivity", R"("LOUD")"), {}, allStates("UNKNOWN")},
        SyncCase{"ProbeWithoutData", {}, R"({"type": "radar/probe_parameter_data", "tag": "extrapol_time"})",
                 {}, allStates("UNKNOWN")},
        SyncCase{"ProbeUnknownTag", {}, probe("gain", "1"), {}, allStates("UNKNOWN")},
        SyncCase{"TelemetryEqualToSetting", {radarLinkConnected, probe("sensitivity", R"("LEVEL_2")")},
                 telemetry("sensitivity", R"("LEVEL_2")"),
                 {"telemetry.sensitivityChanged(LEVEL_2)", "sensitivityStateChanged(CONFIRMED)"}, ""},
        SyncCase{"TelemetryRepeated", {probe("sensitivity", "2"), telemetry("sensitivity", "2")},
                 telemetry("sensitivity", "2"), {}, ""},
        SyncCase{"TelemetryDifferent", {}, telemetry("extrapol_time", "7"),
                 {"telemetry.extrapolTimeChanged(7)", "extrapolTimeStateChanged(DIFFERENT)"}, ""},
        SyncCase{"TelemetryNull", {telemetry("velocity_threshold", "0")}, telemetry("velocity_threshold", "null"),
                 {"telemetry.velocityThresholdChanged(none)", "velocityThresholdStateChanged(DIFFERENT)"}, ""},
        SyncCase{"TelemetryAbsentData", {}, R"({"type": "radar/telemetry_parameter_data", "tag": "frequency"})",
                 {"frequencyStateChanged(DIFFERENT)"}, ""},
        SyncCase{"ModeOffWithPowerOn", {probe("power_on", "true")}, telemetry("mode", R"("OFF")"),
                 {"telemetry.modeChanged(OFF)", "powerOnStateChanged(DIFFERENT)"}, ""},
        SyncCase{"ModeOffWithPowerOff", {}, telemetry("mode", "0"),
                 {"telemetry.modeChanged(OFF)", "powerOnStateChanged(CONFIRMED)"}, ""},
        SyncCase{"ModeProbeWithPowerOn", {probe("power_on", "true")}, telemetry("mode", R"("PROBE")"),
                 {"telemetry.modeChanged(PROBE)", "powerOnStateChanged(CONFIRMED)"}, ""},
        SyncCase{"ModeProbeWithPowerOff", {}, telemetry("mode", "2"),
                 {"telemetry.modeChanged(PROBE)", "powerOnStateChanged(DIFFERENT)"}, ""},
        SyncCase{"ModeScan", {}, telemetry("mode", "4"),
                 {"telemetry.modeChanged(SCAN)", "powerOnStateChanged(WAIT_CONFIRM)"}, ""},
        SyncCase{"ModeOn", {}, telemetry("mode", R"("ON")"),
                 {"telemetry.modeChanged(ON)", "powerOnStateChanged(WAIT_CONFIRM)"}, ""},
        SyncCase{"ModeImitation", {telemetry("mode", "4")}, telemetry("mode", "3"),
                 {"telemetry.modeChanged(IMITATION)", "powerOnStateChanged(UNKNOWN)"}, ""},
        SyncCase{"ModeUndefined", {telemetry("mode", "4")}, telemetry("mode", R"("UNDEFINED")"),
                 {"telemetry.modeChanged(UNDEFINED)", "powerOnStateChanged(UNKNOWN)"}, ""},
        SyncCase{"ModeFailure", {telemetry("mode", "1")}, telemetry("mode", "255"),
                 {"telemetry.modeChanged(FAILURE)", "powerOnStateChanged(UNKNOWN)"}, ""},
        SyncCase{"ModeRepeatedStillRuns", {telemetry("mode", "0"), probe("power_on", "true")}, telemetry("mode", "0"),
                 {"powerOnStateChanged(DIFFERENT)"}, ""},
        SyncCase{"DeviceStatusProbe", {probe("power_on", "true")}, telemetry("device_status", statusProbe),
                 {"telemetry.deviceStatusChanged(value)", "powerOnStateChanged(CONFIRMED)",
                  "hardwareConditionChanged(none)", "conditionChanged(none)"},
                 ""},
        SyncCase{"DeviceStatusRepeated", {telemetry("device_status", statusProbe)},
                 telemetry("device_status", statusProbe), {}, ""},
        SyncCase{"Temperature", {}, telemetry("temperature", "55.5"),
                 {"telemetry.temperatureChanged(55.5)", "temperatureConditionChanged(INTENSIVE_INTERFERENCE)",
                  "conditionChanged(INTENSIVE_INTERFERENCE)"},
                 ""},
        SyncCase{"CpuLoad", {}, telemetry("cpu_load", "30"), {"telemetry.cpuLoadChanged(30)"}, allStates("UNKNOWN")},
        SyncCase{"AntennaListOfSix", {}, telemetry("antenna_status_list", "[0, 0, 1, 0, 0, 4]"),
                 {"telemetry.antennaStatusListChanged(value)"}, ""},
        SyncCase{"AntennaListOfFive", {}, telemetry("antenna_status_list", "[0, 0, 0, 0, 0]"), {}, ""},
        SyncCase{"TelemetryUnknownTag", {}, telemetry("fan", "1"), {}, allStates("UNKNOWN")},
        SyncCase{"RadarLinkDownSynchronizes",
                 {radarLinkConnected, telemetry("frequency", "0"), telemetry("mode", "1")},
                 R"({"type": "radar/connection_state_data", "data": 0})",
                 {"connectionStateChanged(DISCONNECTED)", "telemetry.modeChanged(none)",
                  "telemetry.frequencyChanged(none)", "powerOnStateChanged(SYNCHRONIZED)",
                  "frequencyStateChanged(SYNCHRONIZED)", "sensitivityStateChanged(SYNCHRONIZED)",
                  "extrapolTimeStateChanged(SYNCHRONIZED)", "thresholdControlStateChanged(SYNCHRONIZED)",
                  "amplitudeThresholdStateChanged(SYNCHRONIZED)", "velocityThresholdStateChanged(SYNCHRONIZED)"},
                 allStates("SYNCHRONIZED")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the state mirror

struct MirrorCase
{
    const char* name;
    std::vector<std::string> prior;
    std::string message;
    std::vector<std::string> events;
    // A record of this severity and text must have been logged, when given.
    std::optional<SeverityLevel> severity;
    // Looked for only when a severity is given. For cases without one, the test demands that no
    // warning was logged.
    const char* log;
};

std::ostream& operator<<(std::ostream& os, const MirrorCase& c)
{
    return os << c.name;
}

// Starts from the same default SK_620 settings as the fixture's client, so whatever edit changes
// is the only difference from the mirror. With an empty edit the service sends exactly what the
// client already has.
std::string settingsObject(const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject object = ToJsonConverter<RadarSettings>::convert(RadarSettings(Model::SK_620)).toObject();
    edit(object);
    return compact(object);
}

std::string settingsMessage(const std::function<void(QJsonObject&)>& edit)
{
    return R"({"type": "radar/settings_data", "data": )" + settingsObject(edit) + "}";
}

// A default position, equal to the one in a new client, which is why PositionSame expects neither
// an event nor a warning.
const std::string positionMessage = R"({"type": "radar/position_data", "data": )"
                                    + compact(ToJsonConverter<vigrel::RadarPosition>::convert({}).toObject()) + "}";
// Only the beginning of the record; the reason that follows it is left open, so the cases do not
// depend on its wording.
const char* const handlingFailed = "WebSocket message handling failed: ";
// The two spaces after "Device" belong to the expected text.
const char* const differentConnection = "Device  client radar.connection_on setting is different from service setting";

class ApiClientRadarMirror : public ::testing::TestWithParam<MirrorCase>
{
};

TEST_P(ApiClientRadarMirror, ServiceValueReplacesTheMirror)
{
    const auto& c = GetParam();
    RadarFixture f;
    f.applyPrior(c.prior);
    f.recorder->events.clear();
    // Connecting and the prior messages may log records of their own, so the log is cleared along
    // with the events.
    f.log.clear();
    f.send(c.message);
    f.sync();
    EXPECT_EQ(f.recorder->events, c.events);
    if (c.severity) {
        // The number of matching records is left open; one is enough.
        EXPECT_GT(f.log.count(*c.severity, c.log), 0) << f.log.dump();
    } else {
        EXPECT_TRUE(f.log.messages(SeverityLevel::WARNING).empty()) << f.log.dump();
    }
}

// A value equal to the mirror stays silent, except that jammer data is announced every time and
// complete settings set all seven states and end with settingsChanged. A model number is cut to an
// int: 3.9 becomes 3, which is SK_1500, 2 is the SK_620 already there, 77 is kept without a key,
// and 1e12 does not fit and fails. Settings from the feed are applied key by key, so without an
// address the id, model and monitoring mode have already changed when the message fails.
INSTANTIATE_TEST_SUITE_P(
    Messages, ApiClientRadarMirror,
    ::testing::Values(
        MirrorCase{"ConnectedSame", {}, R"({"type": "radar/connected_data", "data": false})", {}, std::nullopt, ""},
        MirrorCase{"ConnectedOpposite", {}, R"({"type": "radar/connected_data", "data": true})",
                   {"connectedChanged(true)"}, SeverityLevel::WARNING, differentConnection},
        MirrorCase{"ConnectedWithoutData", {}, R"({"type": "radar/connected_data"})", {}, SeverityLevel::ERROR, handlingFailed},
        MirrorCase{"PositionSame", {}, positionMessage, {}, std::nullopt, ""},
        MirrorCase{"PositionAzimuth", {},
                   R"({"type": "radar/position_data", "data": {"coordinate": {"latitude": 0, "longitude": 0, "altitude": 0}, "azimuth": 90}})",
                   {"positionChanged(value)"}, SeverityLevel::WARNING,
                   "Device  client radar.position setting is different from service setting"},
        // A number is the model as it is, without a range check; a text must be a key, a number must be an int.
        MirrorCase{"ModelNumberWithoutKey", {}, R"({"type": "radar/model_data", "data": 77})", {"modelChanged(77)"},
                   std::nullopt, ""},
        MirrorCase{"ModelNumberTruncated", {}, R"({"type": "radar/model_data", "data": 3.9})", {"modelChanged(SK_1500)"},
                   std::nullopt, ""},
        MirrorCase{"ModelNumberSame", {}, R"({"type": "radar/model_data", "data": 2})", {}, std::nullopt, ""},
        MirrorCase{"ModelNumberBeyondInt", {}, R"({"type": "radar/model_data", "data": 1e12})", {},
                   SeverityLevel::ERROR, handlingFailed},
        MirrorCase{"ModelUnknownText", {}, R"({"type": "radar/model_data", "data": "SK_9000"})", {},
                   SeverityLevel::ERROR, handlingFailed},
        MirrorCase{"SettingsModelNumberWithoutKey", {}, settingsMessage([](QJsonObject& o) { o["model"] = 77; }),
                   {"modelChanged(77)", "powerOnStateChanged(SYNCHRONIZED)", "frequencyStateChanged(SYNCHRONIZED)",
                    "sensitivityStateChanged(SYNCHRONIZED)", "extrapolTimeStateChanged(SYNCHRONIZED)",
                    "thresholdControlStateChanged(SYNCHRONIZED)", "amplitudeThresholdStateChanged(SYNCHRONIZED)",
                    "velocityThresholdStateChanged(SYNCHRONIZED)", "settingsChanged(value)"},
                   std::nullopt, ""},
        MirrorCase{"JammerEveryTime", {R"({"type": "radar/jammer_data", "data": {"levels": [1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})"},
                   R"({"type": "radar/jammer_data", "data": {"levels": [1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})",
                   {"jammerDataChanged(1)"}, std::nullopt, ""},
        MirrorCase{"SettingsDataNotAnObject", {}, R"({"type": "radar/settings_data", "data": [1]})", {},
                   SeverityLevel::ERROR, "Failed to update radar settings: invalid message format"},
        MirrorCase{"SettingsEqualToTheMirror", {}, settingsMessage([](QJsonObject&) {}),
                   {"powerOnStateChanged(SYNCHRONIZED)", "frequencyStateChanged(SYNCHRONIZED)",
                    "sensitivityStateChanged(SYNCHRONIZED)", "extrapolTimeStateChanged(SYNCHRONIZED)",
                    "thresholdControlStateChanged(SYNCHRONIZED)", "amplitudeThresholdStateChanged(SYNCHRONIZED)",
                    "velocityThresholdStateChanged(SYNCHRONIZED)", "settingsChanged(value)"},
                   std::nullopt, ""},
        MirrorCase{"SettingsEqualWhileRadarLinkConnected", {radarLinkConnected}, settingsMessage([](QJsonObject&) {}),
                   {"powerOnStateChanged(WAIT_CONFIRM)", "frequencyStateChanged(WAIT_CONFIRM)",
                    "sensitivityStateChanged(WAIT_CONFIRM)", "extrapolTimeStateChanged(WAIT_CONFIRM)",
                    "thresholdControlStateChanged(WAIT_CONFIRM)", "amplitudeThresholdStateChanged(WAIT_CONFIRM)",
                    "velocityThresholdStateChanged(WAIT_CONFIRM)", "settingsChanged(value)"},
                   std::nullopt, ""},
        MirrorCase{"SettingsWithoutAddress", {},
                   settingsMessage([](QJsonObject& o) {
                       // The missing address stops the update part way. The id, model and
                       // monitoring mode come before it and are announced; power on comes after it
                       // and causes neither a value nor a state event.
                       o.remove("address");
                       o["id"] = "new";
                       o["model"] = "TL_340";
                       o["monitoring_mode"] = true;
                       o["power_on"] = true;
                   }),
                   {"idChanged(new)", "modelChanged(TL_340)", "monitoringModeChanged(true)"}, SeverityLevel::ERROR,
                   handlingFailed},
        MirrorCase{"SettingsChangeFields", {},
                   settingsMessage([](QJsonObject& o) {
                       o["connection_on"] = true;
                       o["frequency"] = "FREQ_5910";
                       // No classifierChanged is expected, because the classifier parameters in a
                       // settings message are not taken over.
                       o["classifier_params"] = QJsonObject{{"ignored", 1}};
                   }),
                   {"connectedChanged(true)", "powerOnStateChanged(SYNCHRONIZED)", "frequencyChanged(FREQ_5910)",
                    "frequencyStateChanged(SYNCHRONIZED)", "sensitivityStateChanged(SYNCHRONIZED)",
                    "extrapolTimeStateChanged(SYNCHRONIZED)", "thresholdControlStateChanged(SYNCHRONIZED)",
                    "amplitudeThresholdStateChanged(SYNCHRONIZED)", "velocityThresholdStateChanged(SYNCHRONIZED)",
                    "settingsChanged(value)"},
                   SeverityLevel::WARNING, differentConnection},
        MirrorCase{"LinkStateSameText", {radarLinkConnected}, radarLinkConnected, {}, std::nullopt, ""},
        MirrorCase{"LinkStateConnecting", {}, R"({"type": "radar/connection_state_data", "data": "CONNECTING"})",
                   {"connectionStateChanged(CONNECTING)"}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiClientRadar, SettingsWithoutAddressKeepTheKeysBeforeIt)
{
    RadarFixture f;
    // The event list in the case above shows what was announced; here the mirror itself is read.
    // The id was set before the missing address was met, while power on was not reached and stays
    // false.
    f.send(settingsMessage([](QJsonObject& o) {
        o.remove("address");
        o["id"] = "new";
        o["power_on"] = true;
    }));
    f.sync();
    EXPECT_EQ(f.radar->id(), QStringLiteral("new"));
    EXPECT_FALSE(f.radar->powerOn());
    EXPECT_EQ(f.radar->classifier(), QJsonObject());
}

TEST(ApiClientRadar, RadarLinkConnectedFetchesTelemetryWithoutMovingStates)
{
    RadarFixture f;
    // Replaces the fixture's empty answer with one that holds two probe-related values and one
    // other, the CPU load.
    f.fake.setAnswer("radar/get_telemetry",
                     {200, R"({"data": {"mode": "PROBE", "frequency": "FREQ_5658", "cpu_load": 50}})", "application/json"});
    f.recorder->events.clear();
    f.send(radarLinkConnected);
    // The third result is the telemetry request's; the first two came from connecting the link.
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 3; }, waitMs));
    EXPECT_EQ(f.results.back(), "radar/get_telemetry SUCCESS");
    EXPECT_EQ(f.recorder->events,
              (std::vector<std::string>{"connectionStateChanged(CONNECTED)", "telemetry.modeChanged(PROBE)",
                                        "telemetry.frequencyChanged(FREQ_5658)"}));
    // Only the probe-related values are taken from the answer.
    EXPECT_FALSE(f.radar->telemetryData().cpuLoad.has_value());
    // The fetched FREQ_5658 differs from the FREQ_5640 in the mirror, yet the state stays UNKNOWN.
    // The same value in a feed message would have made it DIFFERENT.
    EXPECT_EQ(states(*f.radar), allStates("UNKNOWN"));
}

struct AnswerCase
{
    const char* name;
    const char* path;
    std::string body;
};

std::ostream& operator<<(std::ostream& os, const AnswerCase& c)
{
    return os << c.name;
}

class ApiClientRadarInvalidAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

// Unlike a settings message from the feed, which keeps the keys read before a fault, an invalid
// answer to a request must leave the settings entirely as they were.
TEST_P(ApiClientRadarInvalidAnswer, IsLoggedAndChangesNothing)
{
    const auto& c = GetParam();
    RadarFixture f(false);
    // A connected radar link makes the client ask for telemetry, which the case
    // TelemetryWithoutData needs to get its answer at all.
    f.fake.setAnswer("radar/get_connection_state", {200, R"({"data": "CONNECTED"})", "application/json"});
    // Set after the line above, so the case LinkStateUnknownText replaces the valid link state
    // with its own.
    f.fake.setAnswer(c.path, {200, c.body, "application/json"});
    const RadarSettings before = f.radar->settings();
    f.connection->start(false);
    // An invalid answer is not reported as a result, so the warning is the sign to wait for and
    // connectLink() cannot be used.
    ASSERT_TRUE(waitUntil(
        [&f, &c]() { return f.log.count(SeverityLevel::WARNING, std::string("Invalid answer to ") + c.path + ": ") > 0; },
        waitMs))
        << f.log.dump();
    EXPECT_TRUE(f.radar->settings() == before);
    EXPECT_FALSE(f.radar->telemetryData().mode.has_value());
    // Neither a success nor a failure may be reported for the path with the invalid answer. Other
    // requests may have finished by now, so their results are allowed.
    for (const auto& result : f.results) {
        EXPECT_EQ(result.find(c.path), std::string::npos) << result;
    }
    // Other answers of the link reaction may have been handled already, so a change of the link
    // state and states going to UNKNOWN are accepted. An event for a value would mean that part of
    // the invalid answer was applied.
    for (const auto& event : f.recorder->events) {
        EXPECT_TRUE(event.rfind("connectionStateChanged", 0) == 0 || event.find("StateChanged(UNKNOWN)") != std::string::npos)
            << event;
    }
}

// The bodies are valid JSON with status 200, so the transport succeeds and only the content is at
// fault: a missing key, text in place of a number, an unknown key text, or values outside a data
// object.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApiClientRadarInvalidAnswer,
    ::testing::Values(AnswerCase{"SettingsWithoutAddress", "radar/get_settings",
                                 R"({"id": "x", "model": 1, "monitoring_mode": true})"},
                      AnswerCase{"SettingsBadProbe", "radar/get_settings",
                                 settingsObject([](QJsonObject& o) { o["velocity_threshold"] = "x"; })},
                      AnswerCase{"LinkStateUnknownText", "radar/get_connection_state", R"({"data": "UP"})"},
                      AnswerCase{"TelemetryWithoutData", "radar/get_telemetry", R"({"mode": 2})"}),
    [](const auto& info) { return std::string(info.param.name); });


// ---- commands

struct CommandCase
{
    const char* name;
    std::function<void(ApiClientRadar&)> command;
    const char* path;
    // A function, so the expected JSON is built when the test compares it and not when the case is
    // listed.
    std::function<QJsonObject()> body;
    // Expected right after the call, before an answer has been waited for. Empty when the command
    // has no value in the mirror or the value is already there.
    std::vector<std::string> events;
};

std::ostream& operator<<(std::ostream& os, const CommandCase& c)
{
    return os << c.name;
}

// These two values differ from the client's defaults, so that setting them causes a change event.
const vigrel::RadarPosition movedPosition{QGeoCoordinate(55.5, 37.25, 140), 45};
const vigrel::RadarWorkzone otherWorkzone{DeviceType::SECTORS_180, Sector::SECTOR_2};

class ApiClientRadarCommand : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(ApiClientRadarCommand, ChangesTheMirrorFirstThenPostsTheValue)
{
    const auto& c = GetParam();
    RadarFixture f;
    f.fake.setAnswer(c.path, {200, "{}", "application/json"});
    f.recorder->events.clear();
    // The two results of the connection are already in the list, so the wait below is for one more
    // than the number found here.
    const std::size_t reported = f.results.size();
    c.command(*f.radar);
    // Checked before waiting for anything, which shows that the mirror changes within the call and
    // does not depend on the service's answer.
    EXPECT_EQ(f.recorder->events, c.events);
    ASSERT_TRUE(waitUntil([&f, reported]() { return f.results.size() > reported; }, waitMs)) << f.log.dump();
    EXPECT_EQ(f.results.back(), std::string(c.path) + " SUCCESS");
    const auto sent = f.requestsTo(c.path);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "POST");
    // Compared as parsed objects, so spacing and the order of keys in the body do not matter.
    EXPECT_EQ(parse(sent[0].body), c.body()) << sent[0].body;
    // Success needs nothing more: the mirror keeps the value and no state moves.
    EXPECT_EQ(f.recorder->events, c.events);
    EXPECT_EQ(states(*f.radar), allStates("UNKNOWN"));
}

// Enumerations are sent as key text, such as "FREQ_5910", and thresholds as numbers. Scanning has
// no value in the mirror and causes no event. FrequencyAlreadyInTheMirror shows that a command
// with the present value, FREQ_5640, is still posted although nothing is announced. The classifier
// is the one path here that begins with device/ and not with radar/.
INSTANTIATE_TEST_SUITE_P(
    Commands, ApiClientRadarCommand,
    ::testing::Values(
        CommandCase{"Scanning", [](ApiClientRadar& r) { r.setScanning(true); }, "radar/set_scanning",
                    [] { return QJsonObject{{"enabled", true}}; }, {}},
        CommandCase{"Position", [](ApiClientRadar& r) { r.setPosition(movedPosition); }, "radar/set_position",
                    [] { return QJsonObject{{"position", ToJsonConverter<vigrel::RadarPosition>::convert(movedPosition)}}; },
                    {"positionChanged(value)"}},
        CommandCase{"PositionAzimuthOnly",
                    [](ApiClientRadar& r) {
                        // Starts from the client's own position, so the azimuth is the only thing
                        // that changes. A change of the azimuth alone must be enough to be
                        // announced and sent.
                        auto p = r.position();
                        p.azimuth = 10;
                        r.setPosition(p);
                    },
                    "radar/set_position",
                    [] {
                        // Built from a default position, which matches because the client still
                        // has its default coordinate at this point.
                        vigrel::RadarPosition p;
                        p.azimuth = 10;
                        return QJsonObject{{"position", ToJsonConverter<vigrel::RadarPosition>::convert(p)}};
                    },
                    {"positionChanged(value)"}},
        CommandCase{"Workzone", [](ApiClientRadar& r) { r.setWorkzone(otherWorkzone); }, "radar/set_workzone",
                    [] { return QJsonObject{{"workzone", ToJsonConverter<vigrel::RadarWorkzone>::convert(otherWorkzone)}}; },
                    {"workzoneChanged(value)"}},
        CommandCase{"Classifier", [](ApiClientRadar& r) { r.setupClassifier(QJsonObject{{"threshold", 0.5}}); },
                    "device/setup_classifier", [] { return QJsonObject{{"classifier", QJsonObject{{"threshold", 0.5}}}}; },
                    {"classifierChanged(value)"}},
        CommandCase{"Connected", [](ApiClientRadar& r) { r.setConnected(true); }, "radar/set_try_to_connect",
                    [] { return QJsonObject{{"connected", true}}; }, {"connectedChanged(true)"}},
        CommandCase{"PowerOn", [](ApiClientRadar& r) { r.setPowerOn(true); }, "radar/set_power_on",
                    [] { return QJsonObject{{"enabled", true}}; }, {"powerOnChanged(true)"}},
        CommandCase{"Frequency", [](ApiClientRadar& r) { r.setFrequency(Frequency::FREQ_5910); }, "radar/set_frequency",
                    [] { return QJsonObject{{"value", "FREQ_5910"}}; }, {"frequencyChanged(FREQ_5910)"}},
        CommandCase{"FrequencyAlreadyInTheMirror", [](ApiClientRadar& r) { r.setFrequency(Frequency::FREQ_5640); },
                    "radar/set_frequency", [] { return QJsonObject{{"value", "FREQ_5640"}}; }, {}},
        CommandCase{"Sensitivity", [](ApiClientRadar& r) { r.setSensitivity(Sensitivity::MANUAL); },
                    "radar/set_sensitivity", [] { return QJsonObject{{"value", "MANUAL"}}; },
                    {"sensitivityChanged(MANUAL)"}},
        CommandCase{"ExtrapolTime", [](ApiClientRadar& r) { r.setExtrapolTime(7); }, "radar/set_extrapol_time",
                    [] { return QJsonObject{{"value", 7}}; }, {"extrapolTimeChanged(7)"}},
        CommandCase{"ThresholdControl", [](ApiClientRadar& r) { r.setThresholdControl(ThresholdControl::MANUAL); },
                    "radar/set_threshold_control", [] { return QJsonObject{{"value", "MANUAL"}}; },
                    {"thresholdControlChanged(MANUAL)"}},
        CommandCase{"AmplitudeThreshold", [](ApiClientRadar& r) { r.setAmplitudeThreshold(120); },
                    "radar/set_amplitude_threshold", [] { return QJsonObject{{"value", 120}}; },
                    {"amplitudeThresholdChanged(120)"}},
        CommandCase{"VelocityThreshold", [](ApiClientRadar& r) { r.setVelocityThreshold(3); },
                    "radar/set_velocity_threshold", [] { return QJsonObject{{"value", 3}}; },
                    {"velocityThresholdChanged(3)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiClientRadar, ScanningWhileMonitoringSendsNothing)
{
    RadarFixture f;
    // Set in the mirror only, without a request, so the number of requests taken next is not
    // disturbed.
    f.radar->setMonitoringMode(true);
    const std::size_t sent = f.fake.requests().size();
    const std::size_t reported = f.results.size();
    f.radar->setScanning(true);
    // In monitoring mode the command is dropped without a request, and no result is reported for
    // it either.
    EXPECT_FALSE(f.fake.waitForRequests(sent + 1, 200));
    EXPECT_EQ(f.results.size(), reported);
}

// ---- refusals

// A status, or -1 for a service that refuses the connection.
struct FailureCase
{
    const char* name;
    int status;
    const char* result;
    // Whether the parameter's state becomes NOT_PERMITTED. It is kept apart from the result
    // because the two do not go together: status 500 is reported as UNKNOWN but still sets this
    // state.
    bool notPermitted;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// Port 0 lets the system choose a free port. Once the server is closed nobody listens there, so a
// connection to the returned port is refused.
int closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    return port;
}

class ApiClientRadarFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(ApiClientRadarFailure, RefusedCommandsAreRolledBackAndReported)
{
    const auto& c = GetParam();
    RadarFixture f;
    const bool failed = c.status != 200;
    f.fake.setAnswer("device/setup_classifier", {200, "{}", "application/json"});
    const QJsonObject classifier{{"kept", true}};
    // Gives the client a classifier that the service has accepted, so a later rollback has a value
    // to return to that differs from an empty object.
    f.radar->setupClassifier(classifier);
    // Two results from connecting the link and one from this command.
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 3; }, waitMs)) << f.log.dump();
    for (const char* path : {"radar/set_amplitude_threshold", "device/setup_classifier"}) {
        f.fake.setAnswer(path, {c.status, c.status == 200 ? "{}" : "refused", c.status == 200 ? "application/json" : "text/plain"});
    }
    // No HTTP status can stand for a refused connection, so the client is pointed at a port where
    // nothing listens.
    if (c.status < 0) {
        f.connection->setNetworkSettings({QStringLiteral("127.0.0.1"), closedPort()});
    }
    f.log.clear();
    f.recorder->events.clear();
    // Everything from the preparation is cleared, so the lists below hold only the two commands
    // under test.
    f.results.clear();

    f.radar->setAmplitudeThreshold(120);
    // Each command is finished before the next one starts; otherwise the rollback of the first
    // could mix with the events of the second.
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 1; }, waitMs)) << f.log.dump();
    f.radar->setupClassifier(QJsonObject{{"refused", true}});
    ASSERT_TRUE(waitUntil([&f]() { return f.results.size() >= 2; }, waitMs)) << f.log.dump();

    std::vector<std::string> expected{"amplitudeThresholdChanged(120)"};
    // The local change to 120 comes first and is then taken back to the old 0. The state follows
    // only after the value is restored, and only for the statuses marked as not permitted. The
    // classifier has no such state, so its refusal adds just a second change event.
    if (failed) {
        expected.push_back("amplitudeThresholdChanged(0)");
    }
    if (c.notPermitted) {
        expected.push_back("amplitudeThresholdStateChanged(NOT_PERMITTED)");
    }
    expected.push_back("classifierChanged(value)");
    if (failed) {
        expected.push_back("classifierChanged(value)");
    }
    EXPECT_EQ(f.recorder->events, expected);
    EXPECT_EQ(f.radar->amplitudeThreshold(), failed ? 0U : 120U);
    EXPECT_EQ(f.radar->classifier(), failed ? classifier : (QJsonObject{{"refused", true}}));
    EXPECT_EQ(f.radar->amplitudeThresholdState(),
              c.notPermitted ? SynchronizationState::NOT_PERMITTED : SynchronizationState::UNKNOWN);
    EXPECT_EQ(f.results, (std::vector<std::string>{std::string("radar/set_amplitude_threshold ") + c.result,
                                                   std::string("device/setup_classifier ") + c.result}));
    if (failed) {
        // The log message has to end with the status in brackets, for example " (403)". For a
        // refused connection only the closing bracket is checked, since its number is not an HTTP
        // status.
        const std::string code = c.status > 0 ? " (" + std::to_string(c.status) + ")" : ")";
        EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "radar/set_amplitude_threshold failed: "), 1) << f.log.dump();
        // Counts the failure records of both commands, so each must be logged once; other warnings
        // may stand between them.
        int ours = 0;
        for (const auto& message : f.log.messages(SeverityLevel::WARNING)) {
            if (message.find(" failed: ") != std::string::npos) {
                ++ours;
                EXPECT_EQ(message.substr(message.size() - code.size()), code) << message;
            }
        }
        EXPECT_EQ(ours, 2) << f.log.dump();
    } else {
        EXPECT_TRUE(f.log.messages(SeverityLevel::WARNING).empty()) << f.log.dump();
    }
}

// Every failure restores the old value, but only 401, 403 and 500 move the state to NOT_PERMITTED;
// an unknown path and a refused connection leave it UNKNOWN. The reported result tells apart only
// 401 and 403, the other failures being UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Statuses, ApiClientRadarFailure,
                         ::testing::Values(FailureCase{"Ok", 200, "SUCCESS", false},
                                           FailureCase{"Unauthorized", 401, "UNAUTHORIZED", true},
                                           FailureCase{"Forbidden", 403, "NOT_PERMITTED", true},
                                           FailureCase{"NotFound", 404, "UNKNOWN", false},
                                           FailureCase{"ServerError", 500, "UNKNOWN", true},
                                           FailureCase{"ConnectionRefused", -1, "UNKNOWN", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApiClientRadar, SecondRefusalRestoresAgainWithoutAStateSignalAndTelemetryLeavesNotPermitted)
{
    RadarFixture f;
    f.fake.setAnswer("radar/set_amplitude_threshold", {403, "refused", "text/plain"});
    f.recorder->events.clear();
    for (std::size_t round = 1; round <= 2; ++round) {
        f.radar->setAmplitudeThreshold(120);
        // The results number two after connecting, so the rounds end at three and four. Waiting in
        // each round makes sure the first rollback is done before the second command.
        ASSERT_TRUE(waitUntil([&f, round]() { return f.results.size() >= 2 + round; }, waitMs)) << f.log.dump();
    }
    // The second round repeats the change and the rollback, but the state is NOT_PERMITTED already
    // and is not announced again.
    EXPECT_EQ(f.recorder->events,
              (std::vector<std::string>{"amplitudeThresholdChanged(120)", "amplitudeThresholdChanged(0)",
                                        "amplitudeThresholdStateChanged(NOT_PERMITTED)",
                                        "amplitudeThresholdChanged(120)", "amplitudeThresholdChanged(0)"}));
    f.recorder->events.clear();
    // The reported 0 equals the restored setting, which moves the state from NOT_PERMITTED to
    // CONFIRMED.
    f.send(telemetry("amplitude_threshold", "0"));
    f.sync();
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"telemetry.amplitudeThresholdChanged(0)",
                                                            "amplitudeThresholdStateChanged(CONFIRMED)"}));
    // A later service message still replaces the mirror.
    f.send(probe("amplitude_threshold", "120"));
    f.sync();
    // The refused 120 is accepted when it comes from the service. The state is SYNCHRONIZED and
    // not WAIT_CONFIRM, because the radar link is not connected in this test.
    EXPECT_EQ(f.radar->amplitudeThreshold(), 120U);
    EXPECT_EQ(f.radar->amplitudeThresholdState(), SynchronizationState::SYNCHRONIZED);
}

// ---- nothing reaches a destroyed client

TEST(ApiClientRadar, FeedMessageAfterDestructionReachesNothingAndTheTypesAreFreeAgain)
{
    RadarFixture f;
    f.radar.reset();
    int markers = 0;
    // sync() cannot be used here, since its marker is counted through the client that has just
    // been destroyed. A handler of the test's own takes its place.
    f.connection->webSocketClient()->registerHandler(QStringLiteral("test/marker"),
                                                     [&markers](const QJsonObject&) { ++markers; });
    f.send(R"({"type": "radar/connected_data", "data": true})");
    f.send(probe("power_on", "true"));
    f.send(R"({"type": "test/marker"})");
    // The marker was sent last, so once it has arrived the two radar messages before it have been
    // dealt with.
    ASSERT_TRUE(waitUntil([&markers]() { return markers == 1; }, waitMs));
    EXPECT_EQ(f.log.count(SeverityLevel::ERROR, "WebSocket message handling failed"), 0) << f.log.dump();

    std::unique_ptr<ApiClientRadar> next;
    // The new client registers the same message types on the same connection, which would throw if
    // the old one had left a handler behind. It is declared after the fixture and so destroyed
    // before the connection.
    ASSERT_NO_THROW(next = std::make_unique<ApiClientRadar>(f.connection.get(), RadarSettings(Model::SK_620)));
    bool connected = false;
    QObject::connect(next->connectionSignals(), &qelcore::ConnectionSignals::connectedChanged,
                     [&connected](bool value) { connected = value; });
    // Shows that the second client really receives messages and did not merely construct without
    // an error.
    f.send(R"({"type": "radar/connected_data", "data": true})");
    EXPECT_TRUE(waitUntil([&connected]() { return connected; }, waitMs));
}

TEST(ApiClientRadar, AnswerAfterDestructionReachesNothing)
{
    RadarFixture f;
    // The held error would normally cause a rollback, a warning and a result, so each of them
    // would show if the answer still reached the client.
    f.fake.setAnswer("radar/set_frequency", {500, "late", "text/plain", true});
    f.radar->setFrequency(Frequency::FREQ_5910);
    // The third request is the command, after the two of the link reaction. It has to be at the
    // service before the client is destroyed, or there would be no answer under way.
    ASSERT_TRUE(f.fake.waitForRequests(3, waitMs));
    const std::size_t reported = f.results.size();
    // The order matters: the client goes first, then the answer is released, and only then is the
    // connection closed.
    f.radar.reset();
    f.fake.releaseHeld();
    // The link's HTTP client hands every answer still under way to its callback before it goes.
    f.connection.reset();
    EXPECT_EQ(f.results.size(), reported);
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "radar/set_frequency failed"), 0) << f.log.dump();
}

} // namespace api_client_radar_test
