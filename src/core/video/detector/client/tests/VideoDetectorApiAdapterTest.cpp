/*
 * Runs the adapter through an HttpClient against a fake detector service and checks four things:
 * the signals emitted, the mirrored state, the requests received and the log. A test replaces the
 * fixture's default answers before it calls create, because constructing the adapter already sends
 * the queries. Signals are recorded as texts in one list, in the order they arrive. The command
 * test runs for each pair of command and HTTP status.
 */
#include "FakeDeviceService.h"

#include "core/video/detector/client/DetectorPresetVsJson.h"
#include "core/video/detector/client/VideoDetectorApiAdapter.h"

#include "httpconnector/HttpClient.h"
#include "testsupport/LogCapture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace video_detector_api_adapter_test {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using fake_device_service::ReceivedRequest;
using fake_device_service::waitUntil;
using qel::video::detector::client::VideoDetectorApiAdapter;
using qel::video::detector::core::DetectorPreset;
using testsupport::LogCapture;

constexpr int waitMs = 5000;

QJsonObject parse(const std::string& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// Has non-ASCII text in every field, while day has an empty description and an empty input
// pipeline, so the pair covers both kinds of content.
const DetectorPreset night{"ночь", "Ночной режим ☾", "Détection", {"вход", "кадр"}, {"выход"}};
const DetectorPreset day{"day", "Day", "", {}, {"out"}};

// Written with the project's own converters, so the tests using it check the request and the
// mirror; the JSON form itself is checked in the converter's tests.
std::string presetsBody()
{
    QJsonArray presets{ToJsonConverter<DetectorPreset>::convert(night), ToJsonConverter<DetectorPreset>::convert(day)};
    return QJsonDocument(QJsonObject{{"presets", presets}}).toJson().toStdString();
}

// A fake detector service, the HTTP client of a device link, and the client under test.
class DetectorFixture
{
public:
    DetectorFixture()
    {
        // By default there are two presets, "ночь" is current and recording is on. These differ
        // from the adapter's initial empty values and false, so a test can tell that an answer was
        // taken.
        fake.setAnswer("presets/find_all", {200, presetsBody(), "application/json"});
        fake.setAnswer("presets/get_current", {200, R"({"current_preset": "ночь"})", "application/json"});
        fake.setAnswer("video_recorder/is_recording", {200, R"({"value": true})", "application/json"});
        client = std::make_unique<http::HttpClient>(fake.httpEndpoint(), 2, nullptr);
    }

    // expectedEvents is how many signals to wait for: 3 when each query gets a good answer, fewer
    // when a test makes some of them fail, and 0 for no wait.
    void create(std::size_t expectedEvents = 3)
    {
        // The queries are sent here, before the connections below exist. The fixture relies on the
        // answers being delivered later, during the wait, so that no signal is missed.
        detector = std::make_unique<VideoDetectorApiAdapter>(client.get());
        auto* presets = detector->detectorPresetsSignals();
        QObject::connect(presets, &qel::video::detector::core::DetectorPresetsSignals::presetsChanged,
                         [this](const std::vector<DetectorPreset>& list) {
                             events.push_back("presetsChanged(" + std::to_string(list.size()) + ")");
                         });
        QObject::connect(presets, &qel::video::detector::core::DetectorPresetsSignals::currentPresetChanged,
                         [this](const std::string& id) { events.push_back("currentPresetChanged(" + id + ")"); });
        auto* recorder = detector->videoRecorderSignals();
        QObject::connect(recorder, &qel::video::detector::core::VideoRecorderSignals::videoRecordingStarted,
                         [this]() { events.push_back("videoRecordingStarted()"); });
        QObject::connect(recorder, &qel::video::detector::core::VideoRecorderSignals::videoRecordingStopped,
                         [this]() { events.push_back("videoRecordingStopped()"); });
        if (expectedEvents > 0) {
            // A failed ASSERT_TRUE returns from create alone and the calling test goes on. It also
            // needs a function returning void, so it could not stand in the constructor.
            ASSERT_TRUE(waitUntil([this, expectedEvents]() { return events.size() >= expectedEvents; }, waitMs))
                << log.dump();
        }
    }

    // The answers to the three queries may come in any order, so tests of a refresh compare a
    // sorted copy, while events keeps the real order for the command tests.
    std::vector<std::string> sortedEvents() const
    {
        auto sorted = events;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::vector<ReceivedRequest> requestsTo(const std::string& path) const
    {
        std::vector<ReceivedRequest> found;
        for (const auto& request : fake.requests()) {
            // The service sees the full path: "presets/find_all" arrives as
            // "/api/v1/presets/find_all".
            if (request.path == "/api/v1/" + path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Members are destroyed from the last to the first, so the detector goes before the client it
    // uses, the client before the service, and the log capture last.
    LogCapture log;
    FakeDeviceService fake;
    std::unique_ptr<http::HttpClient> client;
    std::unique_ptr<VideoDetectorApiAdapter> detector;
    std::vector<std::string> events;
};

TEST(VideoDetectorApiAdapter, ConstructionAsksTheThreeQueriesAndMirrorsTheAnswers)
{
    DetectorFixture f;
    f.create();
    EXPECT_EQ(f.sortedEvents(),
              (std::vector<std::string>{"currentPresetChanged(ночь)", "presetsChanged(2)", "videoRecordingStarted()"}));
    ASSERT_EQ(f.detector->presets().size(), 2U);
    EXPECT_TRUE(f.detector->presets()[0] == night);
    EXPECT_TRUE(f.detector->presets()[1] == day);
    EXPECT_EQ(f.detector->currentPreset(), "ночь");
    EXPECT_TRUE(f.detector->isVideoRecording());
    for (const char* path : {"presets/find_all", "presets/get_current", "video_recorder/is_recording"}) {
        const auto sent = f.requestsTo(path);
        ASSERT_EQ(sent.size(), 1U) << path;
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_TRUE(sent[0].params.empty());
    }
    // No request beyond the three queries was sent.
    EXPECT_EQ(f.fake.requests().size(), 3U);

    // Asked again, equal answers are announced again.
    f.events.clear();
    f.detector->refresh();
    ASSERT_TRUE(waitUntil([&f]() { return f.events.size() >= 3; }, waitMs));
    EXPECT_EQ(f.sortedEvents(),
              (std::vector<std::string>{"currentPresetChanged(ночь)", "presetsChanged(2)", "videoRecordingStarted()"}));
    // Three requests from construction and three from refresh.
    EXPECT_EQ(f.fake.requests().size(), 6U);
}

TEST(VideoDetectorApiAdapter, EmptyAnswersStoreEmptyValuesAndAreAnnounced)
{
    DetectorFixture f;
    f.fake.setAnswer("presets/find_all", {200, "{}", "application/json"});
    f.fake.setAnswer("presets/get_current", {200, "{}", "application/json"});
    // "value" is given here because it is required; "{}" would be an invalid answer for this
    // query, not an empty one.
    f.fake.setAnswer("video_recorder/is_recording", {200, R"({"value": false})", "application/json"});
    f.create();
    EXPECT_EQ(f.sortedEvents(),
              (std::vector<std::string>{"currentPresetChanged()", "presetsChanged(0)", "videoRecordingStopped()"}));
    EXPECT_TRUE(f.detector->presets().empty());
    EXPECT_EQ(f.detector->currentPreset(), "");
    EXPECT_FALSE(f.detector->isVideoRecording());
}

TEST(VideoDetectorApiAdapter, MalformedAnswerIsContainedAndChangesNothing)
{
    DetectorFixture f;
    // The object as "id" makes the whole list unreadable, and the next answer lacks the required
    // "value". Just the current preset stays readable, hence create(1) below.
    f.fake.setAnswer("presets/find_all", {200, R"({"presets": [{"id": {}}]})", "application/json"});
    f.fake.setAnswer("video_recorder/is_recording", {200, R"({"running": true})", "application/json"});
    f.create(1);
    // Waited for separately, since the one expected signal may arrive before the two warnings are
    // logged.
    ASSERT_TRUE(waitUntil([&f]() { return f.log.count(SeverityLevel::WARNING, "Invalid answer to ") == 2; }, waitMs))
        << f.log.dump();
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "Invalid answer to presets/find_all: "), 1);
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "Invalid answer to video_recorder/is_recording: "), 1);
    EXPECT_EQ(f.events, (std::vector<std::string>{"currentPresetChanged(ночь)"}));
    // Both values are still the initial ones, although the service did answer with status 200.
    EXPECT_TRUE(f.detector->presets().empty());
    EXPECT_FALSE(f.detector->isVideoRecording());
}

TEST(VideoDetectorApiAdapter, FailedQueryIsLoggedOnly)
{
    DetectorFixture f;
    f.fake.setAnswer("presets/get_current", {503, "busy", "text/plain"});
    // Two signals, because the failed query emits none; its warning may come later and is awaited
    // next.
    f.create(2);
    ASSERT_TRUE(waitUntil([&f]() { return f.log.count(SeverityLevel::WARNING, "presets/get_current failed: ") == 1; },
                          waitMs))
        << f.log.dump();
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "(503)"), 1) << f.log.dump();
    EXPECT_EQ(f.detector->currentPreset(), "");
    EXPECT_EQ(f.sortedEvents(), (std::vector<std::string>{"presetsChanged(2)", "videoRecordingStarted()"}));
}

// One command with the request it must send and the signals it must cause.
struct CommandCase
{
    const char* name;
    std::function<void(VideoDetectorApiAdapter&)> command;
    std::string path;
    std::string body;
    // Emitted during the call itself, before the service has answered.
    std::vector<std::string> events;
    // Refused: what follows the refusal.
    std::vector<std::string> restored;
};

std::ostream& operator<<(std::ostream& os, const CommandCase& c)
{
    return os << c.name;
}

class VideoDetectorCommand : public ::testing::TestWithParam<std::tuple<CommandCase, int>>
{
};

TEST_P(VideoDetectorCommand, ChangesTheMirrorAtOnceAndRestoresItWhenRefused)
{
    const auto& [c, status] = GetParam();
    DetectorFixture f;
    const bool refused = status != 200;
    // The text "refused" comes back in the log line checked below.
    f.fake.setAnswer(c.path, {status, refused ? "refused" : "{}", refused ? "text/plain" : "application/json"});
    f.create();
    // The state to which a refusal must return the mirror.
    const std::string preset = f.detector->currentPreset();
    const bool recording = f.detector->isVideoRecording();
    // Drops the signals of the first queries, so the list holds just what the command causes.
    f.events.clear();
    c.command(*f.detector);
    // Before any answer.
    EXPECT_EQ(f.events, c.events);
    // Three queries from construction plus the command.
    ASSERT_TRUE(f.fake.waitForRequests(4, waitMs));
    const auto sent = f.requestsTo(c.path);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "POST");
    // Compared as parsed objects, so spacing and the order of members do not matter.
    EXPECT_EQ(parse(sent[0].body), parse(c.body)) << sent[0].body;
    if (refused) {
        // For a refused SetCurrent this becomes currentPresetChanged(day), then
        // currentPresetChanged(ночь).
        auto expected = c.events;
        expected.insert(expected.end(), c.restored.begin(), c.restored.end());
        ASSERT_TRUE(waitUntil([&f, &expected]() { return f.events.size() >= expected.size(); }, waitMs)) << f.log.dump();
        EXPECT_EQ(f.events, expected);
        EXPECT_EQ(f.detector->currentPreset(), preset);
        EXPECT_EQ(f.detector->isVideoRecording(), recording);
        // With status 403 the line holds "presets/set_current failed: refused (403)" for
        // SetCurrent.
        EXPECT_EQ(f.log.count(SeverityLevel::WARNING, c.path + " failed: refused (" + std::to_string(status) + ")"), 1)
            << f.log.dump();
    } else {
        // A later refusal of another command shows the answer to this one was handled.
        f.fake.setAnswer("video_recorder/stop", {500, "x", "text/plain"});
        f.detector->stopVideoRecording();
        ASSERT_TRUE(waitUntil([&f]() { return f.log.count(SeverityLevel::WARNING, "video_recorder/stop failed") == 1; },
                              waitMs));
        // When the command under test is the stop itself, the one warning comes from the second
        // stop above; any other accepted command must have logged none.
        EXPECT_EQ(f.log.count(SeverityLevel::WARNING, c.path + " failed"), c.path == "video_recorder/stop" ? 1 : 0);
    }
}

// Four commands with three statuses give twelve tests. The fixture starts with recording on, so a
// refused Start goes back to true and emits videoRecordingStarted twice, while a refused Stop
// emits stopped and then started.
INSTANTIATE_TEST_SUITE_P(
    Commands, VideoDetectorCommand,
    ::testing::Combine(
        ::testing::Values(
            CommandCase{"SetCurrent", [](VideoDetectorApiAdapter& d) { d.setCurrentPreset("day"); }, "presets/set_current",
                        R"({"current_preset": "day"})", {"currentPresetChanged(day)"}, {"currentPresetChanged(ночь)"}},
            CommandCase{"SetCurrentNonAscii", [](VideoDetectorApiAdapter& d) { d.setCurrentPreset("день"); },
                        "presets/set_current", R"({"current_preset": "день"})", {"currentPresetChanged(день)"},
                        {"currentPresetChanged(ночь)"}},
            CommandCase{"Start", [](VideoDetectorApiAdapter& d) { d.startVideoRecording(); }, "video_recorder/start", "{}",
                        {"videoRecordingStarted()"}, {"videoRecordingStarted()"}},
            CommandCase{"Stop", [](VideoDetectorApiAdapter& d) { d.stopVideoRecording(); }, "video_recorder/stop", "{}",
                        {"videoRecordingStopped()"}, {"videoRecordingStarted()"}}),
        ::testing::Values(200, 403, 500)),
    [](const auto& info) {
        // Gives names such as SetCurrent_403; the status keeps the three runs of a command apart.
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(VideoDetectorApiAdapter, AnswerAfterDestructionReachesNothing)
{
    DetectorFixture f;
    f.create();
    // The last value, true, makes the service hold this answer until releaseHeld, so it is still
    // under way when the adapter is destroyed.
    f.fake.setAnswer("video_recorder/start", {500, "late", "text/plain", true});
    f.fake.setAnswer("presets/find_all", {200, presetsBody(), "application/json", true});
    f.detector->startVideoRecording();
    f.detector->refresh();
    // Three requests came from construction, so two of those sent since have arrived; in sending
    // order these are the two held ones.
    ASSERT_TRUE(f.fake.waitForRequests(5, waitMs));
    f.detector.reset();
    // Removes what was recorded so far, such as the videoRecordingStarted of the start command, so
    // that anything found later comes from a late answer.
    f.events.clear();
    f.fake.releaseHeld();
    // The HTTP client hands every answer still under way to its callback before it goes.
    f.client.reset();
    EXPECT_TRUE(f.events.empty());
    // A callback that did not test its QPointer would log the refused start here; the empty event
    // list above covers the late preset list in the same way.
    EXPECT_EQ(f.log.count(SeverityLevel::WARNING, "video_recorder/start failed"), 0) << f.log.dump();
}

} // namespace video_detector_api_adapter_test
