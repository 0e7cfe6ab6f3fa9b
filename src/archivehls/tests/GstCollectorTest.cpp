/*
 * Runs the rolling-window HLS recorder against a local RTSP test server and compares the files, Qt
 * signals and callbacks that result. The fixture builds the recorder with short link timeouts and
 * keeps the seconds given to the started and stopped callbacks in a record guarded by a mutex. A
 * recording test sets the address, starts, lets the Qt event loop run until the awaited calls are
 * there, then stops. The folder cases need no camera, since a folder is accepted or refused at
 * construction.
 */
#include "archivehls/GstCollector.h"

#include "core/gst/GstInit.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/WorkingFolder.h"
#include "zef.net/StableLinkController.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace gst_collector_test {

using appkit::logger::SeverityLevel;
using qel::archive::hls::StorageSettings;
using qel::archive::hls::internal::GstCollector;
using testsupport::RtspTestServer;
using namespace std::chrono_literals;

constexpr int waitLimit = 15000;
const std::filesystem::path cameraFolder{"../cache/hls/cam1"};

// Truncated to whole seconds, so 10.9 s gives 10. Unless the clock is set back, an earlier reading
// is never greater than a later one, so inclusive bounds hold even within one second.
long long nowSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RtspTestServer::Options h264Camera(bool audio)
{
    RtspTestServer::Options options;
    options.rtpH264 = true;
    options.klv = false;
    options.audio = audio;
    // A key frame every 10 frames: fragments are cut soon after their 3 s.
    options.keyFrameInterval = 10;
    return options;
}

// The text marks the file as old: the recording test looks for it in the new playlist. The parent
// folder must exist, since an ofstream that cannot open drops the text without an exception.
void touch(const std::filesystem::path& path)
{
    std::ofstream(path) << "earlier run";
}

std::set<std::string> entriesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct Calls
{
    std::mutex mutex;
    std::vector<long long> started;
    std::vector<long long> stopped;

    // Pass a list of this object, as only its own mutex is taken. The reference matters: the copy
    // is made here under the lock, not by the caller before it.
    std::vector<long long> copy(const std::vector<long long>& values)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

class GstCollectorTest : public ::testing::Test
{
protected:
    // Runs once for each suite built on this fixture, the parameterised ones included, so gstInit
    // is called several times when all of them run in one process.
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "gst_collector_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    // The largest bound, 4000 ms, is far below waitLimit, so a link timeout can run out within a
    // single wait of a test.
    static zef::net::StableLinkPolicySettings policy()
    {
        zef::net::StableLinkPolicySettings settings;
        settings.connectingDelay = 200ms;
        settings.connectingTimeout = 4000ms;
        settings.respondingTimeout = 3000ms;
        return settings;
    }

    // Returns the concrete type, so that tests reach its pipeline, link controller and signals.
    // The callbacks capture the fixture, so the recorder must not outlive it; the tests hold it in
    // a local variable.
    std::unique_ptr<GstCollector> build(const std::filesystem::path& folder = cameraFolder)
    {
        StorageSettings storage;
        storage.folder = folder;
        return std::make_unique<GstCollector>(
            "Camera cam1", zef::gst::RtspProtocols::Tcp, policy(), storage,
            [this](long long second) {
                std::lock_guard<std::mutex> lock(calls.mutex);
                calls.started.push_back(second);
            },
            [this](long long second) {
                std::lock_guard<std::mutex> lock(calls.mutex);
                calls.stopped.push_back(second);
            });
    }

    testsupport::WorkingFolder working;
    Calls calls;
};

struct FolderCase
{
    const char* name;
    const char* folder;
};

class RefusedFolder : public GstCollectorTest, public ::testing::WithParamInterface<FolderCase>
{
};

// The real folder and the link leading out of the HLS folder give the cases something to reach;
// the two keep.ts files show that a refusal comes before anything is cleared.
TEST_P(RefusedFolder, IsRefusedAtConstructionAndNothingIsTouched)
{
    std::filesystem::create_directories("../cache/hls/real");
    std::filesystem::create_directories("../outside");
    touch("../outside/keep.ts");
    touch("../cache/hls/real/keep.ts");
    // The target is absolute because a relative one would be looked up from the link's own folder,
    // not from the current directory.
    std::filesystem::create_directory_symlink(std::filesystem::absolute("../outside"), "../cache/hls/link");

    EXPECT_THROW(build(GetParam().folder), exception::InvalidValue);
    EXPECT_TRUE(std::filesystem::exists("../outside/keep.ts"));
    EXPECT_TRUE(std::filesystem::exists("../cache/hls/real/keep.ts"));
}

// The way to a folder counts, not just where it ends: ../cache/hls/../hls/real leads to the
// existing folder real and is still refused. ThroughSymbolicLink has the link as a parent and not
// as the last part, so checking the final component alone would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFolder,
    ::testing::Values(FolderCase{"Empty", ""}, FolderCase{"Dot", "."}, FolderCase{"DotDot", ".."},
                      FolderCase{"TheHlsFolderItself", "../cache/hls"}, FolderCase{"HlsWithSlash", "../cache/hls/"},
                      FolderCase{"BackOut", "../cache/hls/.."}, FolderCase{"BackOutAndIn", "../cache/hls/../hls/real"},
                      FolderCase{"DotInside", "../cache/hls/."}, FolderCase{"OtherCacheFolder", "../cache/other/x"},
                      FolderCase{"Absolute", "/tmp/qel-hls"}, FolderCase{"Relative", "hls/x"},
                      FolderCase{"SymbolicLink", "../cache/hls/link"},
                      FolderCase{"ThroughSymbolicLink", "../cache/hls/link/x"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Each recorder is built and destroyed without a start. A trailing slash and a deeper folder that
// does not exist yet are both accepted, and old.ts survives, so neither construction nor
// destruction may clear the folder.
TEST_F(GstCollectorTest, FolderInsideTheHlsFolderIsTakenAndLeftAloneUntilStart)
{
    std::filesystem::create_directories(cameraFolder);
    touch(cameraFolder / "old.ts");
    EXPECT_NO_THROW(build("../cache/hls/cam1/"));
    EXPECT_NO_THROW(build("../cache/hls/a/b"));
    EXPECT_TRUE(std::filesystem::exists(cameraFolder / "old.ts"));
}

// One run against a camera that also offers audio: files of an earlier run go, a sub-folder and a link stay,
// the window is written with the sink's bounds, callbacks carry real seconds and stop reports the last one.
TEST_F(GstCollectorTest, RecordsARollingWindowAndReportsStartAndStop)
{
    std::filesystem::create_directories(cameraFolder / "sub");
    std::filesystem::create_directories("../outside");
    // These two lie directly in the folder and are to be removed at the start; inner.ts is one
    // level lower and link.ts is a link, so both must stay.
    touch(cameraFolder / "segment00000.ts");
    touch(cameraFolder / "playlist.m3u8");
    touch(cameraFolder / "sub" / "inner.ts");
    touch("../outside/target.ts");
    std::filesystem::create_symlink(std::filesystem::absolute("../outside/target.ts"), cameraFolder / "link.ts");

    RtspTestServer server(h264Camera(true));
    testsupport::LogCapture log;
    auto collector = build();
    QSignalSpy started(collector.get(), &GstCollector::playingStarted);
    QSignalSpy responded(collector.get(), &GstCollector::playingResponded);
    QSignalSpy stopped(collector.get(), &GstCollector::playingStopped);

    GstElement* sink = gst_bin_get_by_name(GST_BIN(collector->pipeline()), "Sink");
    ASSERT_NE(sink, nullptr);
    guint length = 0;
    guint files = 0;
    guint duration = 0;
    g_object_get(sink, "playlist-length", &length, "max-files", &files, "target-duration", &duration, nullptr);
    gst_object_unref(sink);
    // Twenty entries of about 3 s make a window of roughly 60 s. With 30 files kept, a file
    // outlasts its playlist entry by about ten fragments.
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(files, 30u);
    EXPECT_EQ(duration, 3u);

    const long long before = nowSecond();
    collector->setUrl(server.url().c_str());
    collector->start();
    // The first playlist write follows the first finished fragment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.copy(calls.started).size() >= 2; }, waitLimit));
    EXPECT_TRUE(QTest::qWaitFor([&] { return collector->linkController()->linkState() ==
                                             zef::net::StableLinkState::Connected; }, waitLimit));

    EXPECT_EQ(entriesIn(cameraFolder).count("sub"), 1u);
    EXPECT_TRUE(std::filesystem::exists(cameraFolder / "sub" / "inner.ts"));
    EXPECT_TRUE(std::filesystem::is_symlink(cameraFolder / "link.ts"));
    EXPECT_TRUE(std::filesystem::exists("../outside/target.ts"));
    const auto debug = log.messages(SeverityLevel::DEBUG);
    // The two are segment00000.ts and playlist.m3u8. The whole message is compared, so any other
    // count fails.
    EXPECT_NE(std::find(debug.begin(), debug.end(), "HLS collector: removed files: 2"), debug.end());
    std::ifstream playlist(cameraFolder / "playlist.m3u8");
    std::string text((std::istreambuf_iterator<char>(playlist)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("#EXTM3U"), std::string::npos);
    EXPECT_EQ(text.find("earlier run"), std::string::npos);
    std::size_t entries = 0;
    for (std::size_t at = text.find("#EXTINF"); at != std::string::npos; at = text.find("#EXTINF", at + 1)) {
        ++entries;
    }
    EXPECT_GE(entries, 1u);
    EXPECT_LE(entries, 20u);
    std::size_t segments = 0;
    for (const auto& name : entriesIn(cameraFolder)) {
        segments += name.rfind("segment", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(segments, 1u);
    EXPECT_LE(segments, 30u);

    const auto startedCalls = calls.copy(calls.started);
    // One start runs the callback twice, with the same second both times, while the playingStarted
    // signal comes once.
    ASSERT_EQ(startedCalls.size(), 2u);
    EXPECT_GE(startedCalls[0], before);
    EXPECT_LE(startedCalls[0], nowSecond());
    EXPECT_EQ(startedCalls[1], startedCalls[0]);
    EXPECT_EQ(started.count(), 1);
    EXPECT_GT(responded.count(), 10);

    collector->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.copy(calls.stopped).size() >= 2; }, waitLimit));
    // wait() hears only emissions that come after it is called, so the count is looked at first; a
    // signal already delivered would otherwise run into the full limit.
    EXPECT_TRUE(stopped.count() == 1 || stopped.wait(waitLimit));
    const auto stoppedCalls = calls.copy(calls.stopped);
    ASSERT_EQ(stoppedCalls.size(), 2u);
    for (const long long second : stoppedCalls) {
        EXPECT_GE(second, startedCalls[0]);
        EXPECT_LE(second, nowSecond());
    }
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty());
}

// No camera answers: either request of the controller runs the same stop, and the stopped callback gets -1,
// since no data came.
class StopRequest : public GstCollectorTest, public ::testing::WithParamInterface<bool>
{
};

// Emits the controller's request signals by hand. No event loop runs between the emit and the
// checks, so the recorder has to carry out the stop within the emit itself.
TEST_P(StopRequest, StopsAsTheOtherAndReportsMinusOneWithoutData)
{
    auto collector = build();
    QSignalSpy stopped(collector.get(), &GstCollector::playingStopped);
    QSignalSpy interrupted(collector.get(), &GstCollector::playingInterrupted);
    collector->setUrl("rtsp://127.0.0.1:1/stream");
    emit collector->linkController()->connectLink();
    if (GetParam()) {
        emit collector->linkController()->abortLink();
    } else {
        emit collector->linkController()->disconnectLink();
    }
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(interrupted.count(), 0);
    collector->stop();
    // Read after the extra stop(), so the two entries are the total for the request and that call
    // together.
    EXPECT_EQ(calls.copy(calls.stopped), (std::vector<long long>{-1, -1}));
    EXPECT_TRUE(calls.copy(calls.started).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, StopRequest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AbortLink" : "DisconnectLink");
                         });

// The server's address is checked to hold no login, so playingStarted can come only if
// setCredentials() handed the login to the pipeline.
TEST_F(GstCollectorTest, TakesTheCameraLoginThroughTheInterfaceNotTheAddress)
{
    RtspTestServer::Options options = h264Camera(false);
    options.login = "viewer";
    options.password = "s3cret";
    RtspTestServer server(options);
    auto collector = build();
    QSignalSpy started(collector.get(), &GstCollector::playingStarted);
    collector->setCredentials("viewer", "s3cret");
    collector->setUrl(server.url().c_str());
    collector->start();
    EXPECT_EQ(server.url().find("viewer"), std::string::npos);
    ASSERT_TRUE(started.wait(waitLimit));
    collector->stop();
}

// There is no stop() beforehand: the destructor has to end a running pipeline by itself, while the
// fixture that the callbacks write to is still alive.
TEST_F(GstCollectorTest, DestroyedWhilePlaying)
{
    RtspTestServer server(h264Camera(false));
    auto collector = build();
    QSignalSpy started(collector.get(), &GstCollector::playingStarted);
    collector->setUrl(server.url().c_str());
    collector->start();
    ASSERT_TRUE(started.wait(waitLimit));
    collector.reset();
    EXPECT_EQ(calls.copy(calls.started).size() >= 1, true);
}

TEST_F(GstCollectorTest, BuildHandsOutARecorderOfTheInterface)
{
    StorageSettings storage;
    storage.folder = cameraFolder;
    auto collector = qel::archive::hls::buildGstCollector("Camera cam1", zef::gst::RtspProtocols::Tcp, policy(),
                                                          storage, [](long long) {}, [](long long) {});
    ASSERT_NE(collector, nullptr);
    EXPECT_NE(dynamic_cast<GstCollector*>(collector.get()), nullptr);
}

} // namespace gst_collector_test
