#include "HlsSinkWatch.h"
#include "HlsTestMedia.h"

#include "archivehls/SplitCollector.h"

#include "core/archive/TargetMetaSignals.h"
#include "core/archive/VideoSpaceSignals.h"
#include "core/gst/GstInit.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/SmallDisk.h"
#include "testsupport/SpyHere.h"
#include "testsupport/WorkingFolder.h"
#include "video/KlvConverter.h"
#include "video/TargetRectsRTPParam.h"
#include "zef.net/StableLinkController.h"
#include "zef.net/StableLinkSignals.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <boost/exception/get_error_info.hpp>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace split_collector_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::core::TargetMetaSignals;
using qel::archive::hls::Segment;
using qel::archive::hls::SplitCollector;
using qel::video::detector::core::DroneMeta;
using qel::video::detector::core::TrackRects;
using qel::video::detector::rtp::TargetRectsRTPParam;
using testsupport::RtspCuttingRelay;
using testsupport::RtspTestServer;
using zef::net::StableLinkState;
using namespace std::chrono_literals;

constexpr int waitLimit = 15000;

// An element of no pads that, once told to, refuses to leave PLAYING: a pipeline it is in cannot reach NULL, and
// the pipeline's other elements go on streaming.
std::atomic<bool> stuckInPlaying{false};

struct StuckElement
{
    GstElement parent;
};

struct StuckElementClass
{
    GstElementClass parent;
};

G_DEFINE_TYPE(StuckElement, stuck_element, GST_TYPE_ELEMENT)

GstStateChangeReturn stuckElementChangeState(GstElement* element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED && stuckInPlaying.load()) {
        return GST_STATE_CHANGE_FAILURE;
    }
    return GST_ELEMENT_CLASS(stuck_element_parent_class)->change_state(element, transition);
}

void stuck_element_class_init(StuckElementClass* type)
{
    GST_ELEMENT_CLASS(type)->change_state = &stuckElementChangeState;
}

void stuck_element_init(StuckElement* element)
{
    // A sink is changed before the elements upstream: its refusal leaves them all playing.
    GST_OBJECT_FLAG_SET(element, GST_ELEMENT_FLAG_SINK);
}

const std::filesystem::path streamFolder{"../cache/hls/dev1/s0"};

// The segments a recorder handed over; outlives the recorder.
class SegmentLog
{
public:
    void add(const Segment& segment)
    {
        std::lock_guard<std::mutex> lock(mutex);
        segments.push_back(segment);
    }

    std::vector<Segment> stored() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return segments;
    }

private:
    mutable std::mutex mutex;
    std::vector<Segment> segments;
};

class RecordingStorage : public qel::archive::hls::SegmentsStorage
{
public:
    RecordingStorage(std::int64_t duration, SegmentLog& log)
        : duration(duration)
        , log(log)
    {
        std::filesystem::create_directories(streamFolder);
    }

    std::filesystem::path basePath() const override
    {
        return streamFolder;
    }
    std::int64_t segmentDuration() const override
    {
        return duration;
    }
    void addSegment(const Segment& segment) override
    {
        log.add(segment);
    }

private:
    std::int64_t duration;
    SegmentLog& log;
};

// What the callbacks and the metadata signals brought, in order, from whichever thread.
struct Reports
{
    std::mutex mutex;
    // Told of every stopped report.
    std::condition_variable stoppedChanged;
    std::vector<long long> started;
    std::vector<long long> stopped;
    // "rects" and "drone" in the order they were emitted.
    std::vector<std::string> metadata;
    std::vector<TrackRects> rects;
    std::vector<DroneMeta> drones;

    template <class T>
    std::vector<T> copy(const std::vector<T>& values)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

std::vector<std::byte> klvItem(int key, const std::vector<std::byte>& value)
{
    return qel::video::detector::klv::Converter::encode({{key, value}});
}

std::vector<std::byte> rectsBlock()
{
    TargetRectsRTPParam block;
    block.targets[0] = {10, 20, 30, 40, {}};
    std::memcpy(block.targets[0].id.data(), "track-7", 7);
    block.time = 1714557600000;
    return block.toBytes();
}

std::vector<std::byte> rectsAndDrone()
{
    std::vector<std::byte> drone(200, std::byte{0x5A});
    return qel::video::detector::klv::Converter::encode({{1, drone}, {3, rectsBlock()}});
}

// The fragment files below the folder, relative to it.
std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> files;
    if (!std::filesystem::exists(folder)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

std::set<std::string> namesOf(const std::vector<Segment>& segments)
{
    std::set<std::string> names;
    for (const auto& s : segments) {
        names.insert(s.name);
    }
    return names;
}

// The UTC second a fragment's name gives, before any suffix.
QDateTime namedSecond(const std::string& name)
{
    const QString text = QString::fromStdString(name);
    return QDateTime(QDate::fromString(text.left(10), "yyyy-MM-dd"), QTime::fromString(text.mid(11, 8), "HH:mm:ss"),
                     Qt::UTC);
}

class SplitCollectorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "split_collector_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    static zef::net::StableLinkPolicySettings policy()
    {
        zef::net::StableLinkPolicySettings settings;
        settings.connectingDelay = 200ms;
        settings.connectingTimeout = 4000ms;
        // Long enough that a loaded machine does not end a healthy stream; the outage still shows in seconds.
        settings.respondingTimeout = 3000ms;
        return settings;
    }

    void build(std::int64_t duration = 1)
    {
        auto owned = std::make_unique<RecordingStorage>(duration, segmentLog);
        collector = std::make_unique<SplitCollector>(
            "Camera dev1/s0", zef::gst::RtspProtocols::Tcp, policy(), std::move(owned),
            [this](long long second) {
                std::lock_guard<std::mutex> lock(reports.mutex);
                reports.started.push_back(second);
            },
            [this](long long second) {
                std::lock_guard<std::mutex> lock(reports.mutex);
                reports.stopped.push_back(second);
                reports.stoppedChanged.notify_all();
            },
            &metaSignals);
        QObject::connect(&metaSignals, &TargetMetaSignals::rectsReceived, &metaSignals,
                         [this](const TrackRects& rects) {
                             std::lock_guard<std::mutex> lock(reports.mutex);
                             reports.metadata.push_back("rects");
                             reports.rects.push_back(rects);
                         },
                         Qt::DirectConnection);
        QObject::connect(&metaSignals, &TargetMetaSignals::droneMetaReceived, &metaSignals,
                         [this](const DroneMeta& drone) {
                             std::lock_guard<std::mutex> lock(reports.mutex);
                             reports.metadata.push_back("drone");
                             reports.drones.push_back(drone);
                         },
                         Qt::DirectConnection);
    }

    void startOn(const RtspTestServer& server)
    {
        collector->setUrl(server.url().c_str());
        collector->start();
    }

    // Builds the collector and starts it on the relay; the spy it gives tells when playing stops.
    std::unique_ptr<QSignalSpy> startThrough(const RtspCuttingRelay& relay)
    {
        build();
        auto stoppedPlaying = std::make_unique<QSignalSpy>(collector.get(), &SplitCollector::playingStopped);
        collector->setUrl(relay.url().c_str());
        collector->start();
        return stoppedPlaying;
    }

    bool waitForSegments(std::size_t count)
    {
        return QTest::qWaitFor([&] { return segmentLog.stored().size() >= count; }, waitLimit);
    }

    bool waitForState(StableLinkState state)
    {
        return QTest::qWaitFor([&] { return collector->linkController()->linkState() == state; }, waitLimit);
    }

    // Sends the sample until a metadata report arrives (the metadata branch links some time after the first
    // video), then returns whether one did.
    bool sendUntilReported(RtspTestServer& server, const std::vector<std::byte>& sample, std::size_t reportsBefore)
    {
        return QTest::qWaitFor(
            [&] {
                server.sendKlv(sample);
                QTest::qWait(100);
                return reports.copy(reports.metadata).size() > reportsBefore;
            },
            waitLimit);
    }

    testsupport::LocalTimeZone zone{"America/New_York"};
    testsupport::WorkingFolder folder;
    TargetMetaSignals metaSignals;
    Reports reports;
    SegmentLog segmentLog;
    std::unique_ptr<SplitCollector> collector;
};

TEST_F(SplitCollectorTest, EachFragmentAfterTheFirstHandsOverTheOneItClosesAndStopClosesTheLast)
{
    RtspTestServer server;
    build();
    testsupport::SpyHere<TargetMetaSignals> ready(&metaSignals, &TargetMetaSignals::segmentReady);
    std::vector<std::string> linkReports;
    QObject::connect(collector.get(), &SplitCollector::playingStarted, collector.get(),
                     [&] { linkReports.push_back("started"); });
    QObject::connect(collector.get(), &SplitCollector::playingResponded, collector.get(),
                     [&] { linkReports.push_back("responded"); });
    const long long before = QDateTime::currentSecsSinceEpoch();
    startOn(server);

    ASSERT_TRUE(waitForSegments(2));
    ASSERT_TRUE(waitForState(StableLinkState::Connected));
    // One file more than segments: the open one has no segment yet.
    const auto whileRecording = segmentLog.stored();
    const auto files = filesIn(streamFolder);
    EXPECT_GE(files.size(), whileRecording.size() + 1);

    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    const long long after = QDateTime::currentSecsSinceEpoch();
    const auto segments = segmentLog.stored();
    EXPECT_EQ(namesOf(segments), filesIn(streamFolder)) << "every file has exactly one segment";
    // The first buffer reports the start and then a response; later ones respond at most once a second.
    ASSERT_GE(linkReports.size(), 2u);
    EXPECT_EQ(linkReports[0], "started");
    EXPECT_EQ(linkReports[1], "responded");
    EXPECT_EQ(std::count(linkReports.begin(), linkReports.end(), "started"), 1);
    EXPECT_LE(std::count(linkReports.begin(), linkReports.end(), "responded"), after - before + 1);
    EXPECT_EQ(namesOf(segments).size(), segments.size());

    const auto started = reports.copy(reports.started);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GE(started[0], before);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        EXPECT_EQ(segment.start.timeSpec(), Qt::UTC);
        // Named after the UTC second of its start, its first frame's.
        const QDateTime named = namedSecond(segment.name);
        ASSERT_TRUE(named.isValid()) << segment.name;
        EXPECT_EQ(named.toSecsSinceEpoch(), segment.start.toSecsSinceEpoch()) << segment.name;
        EXPECT_GT(segment.duration, 0) << segment.name;
        EXPECT_LT(segment.duration, 5000);
        EXPECT_GT(std::filesystem::file_size(streamFolder / segment.name), 0u);
    }
    // The signal follows each handed-over segment with its full path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == static_cast<int>(segments.size()); }, waitLimit));
    for (int i = 0; i < ready.size(); ++i) {
        EXPECT_EQ(ready[i][0].toString().toStdString(), (streamFolder / segments[i].name).string());
        EXPECT_EQ(ready[i][1].toDateTime(), segments[i].start);
        EXPECT_EQ(ready[i][2].toLongLong(), segments[i].duration);
    }
    // Stopped by stop() and again when playing stopped, each time with the last second of data.
    const auto stopped = reports.copy(reports.stopped);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_GE(stopped[0], started[0]);

    // The sink's own playlist, read by nobody, is the stream's own; nothing is written beside the binary.
    EXPECT_TRUE(std::filesystem::exists("../tmp/hls/dev1/s0/playlist.m3u8"));
    EXPECT_TRUE(filesIn(".").empty());

    // A second stop hands over nothing more.
    collector->stop();
    EXPECT_EQ(segmentLog.stored().size(), segments.size());
}

TEST_F(SplitCollectorTest, EachSegmentLastsWhatItsFileHoldsAtCameraLossAndAtStop)
{
    RtspTestServer server;
    build();
    QSignalSpy stoppedPlaying(collector.get(), &SplitCollector::playingStopped);
    startOn(server);
    ASSERT_TRUE(waitForSegments(3));
    server.interrupt();
    ASSERT_TRUE(stoppedPlaying.wait(waitLimit));
    const std::size_t firstRun = segmentLog.stored().size();
    server.resume();
    ASSERT_TRUE(waitForSegments(firstRun + 2));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto segments = segmentLog.stored();
    EXPECT_EQ(namesOf(segments), filesIn(streamFolder));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        SCOPED_TRACE(segment.name + " of " + std::to_string(segment.duration) + " ms");
        const auto media = qel::archive::video::tests::probedDurationMs((streamFolder / segment.name).string());
        ASSERT_TRUE(media);
        EXPECT_GT(segment.duration, 0);
        EXPECT_NEAR(static_cast<double>(segment.duration), *media, 50.0);
        // The timestamps of a new start of playing begin anew; within one the segments follow one another.
        EXPECT_EQ(segment.discontinuity, i == 0 || i == firstRun);
        if (i > 0 && i != firstRun) {
            const auto& before = segments[i - 1];
            EXPECT_NEAR(static_cast<double>(before.start.addMSecs(before.duration).msecsTo(segment.start)), 0.0, 50.0);
        }
    }
}

struct CutCase
{
    const char* name;
    RtspCuttingRelay::Frame frame;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitCollectorCutTest : public SplitCollectorTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(SplitCollectorCutTest, ACameraLostInTheMiddleOfAFrameLeavesOnlyWholeFramesInTheSegments)
{
    RtspTestServer server;
    RtspCuttingRelay relay(server.port());
    const auto stoppedPlaying = startThrough(relay);
    ASSERT_TRUE(waitForSegments(2));
    relay.cutInside(GetParam().frame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.cut(); }, waitLimit));
    ASSERT_TRUE(stoppedPlaying->wait(waitLimit));
    const auto segments = segmentLog.stored();
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    ASSERT_FALSE(segments.empty());
    for (const auto& segment : segments) {
        SCOPED_TRACE(segment.name + " of " + std::to_string(segment.duration) + " ms");
        const std::string path = (streamFolder / segment.name).string();
        EXPECT_EQ(qel::archive::video::tests::decodingErrors(path), std::string());
        const auto media = qel::archive::video::tests::probedDurationMs(path);
        ASSERT_TRUE(media);
        EXPECT_NEAR(static_cast<double>(segment.duration), *media, 50.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SplitCollectorCutTest,
                         ::testing::Values(CutCase{"InsideAKeyFrame", RtspCuttingRelay::Frame::Key},
                                           CutCase{"InsideALaterFrame", RtspCuttingRelay::Frame::Later}),
                         [](const auto& info) { return std::string(info.param.name); });

// The metadata unit on its way when the camera is lost comes cut short at the stream's end: it is dropped as the frame
// still arriving is, without an ERROR for its items.
TEST_F(SplitCollectorTest, AMetadataUnitCutShortAtTheStreamsEndIsDroppedWithoutAnError)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    RtspCuttingRelay relay(server.port());
    const auto stoppedPlaying = startThrough(relay);
    ASSERT_TRUE(sendUntilReported(server, klvItem(3, rectsBlock()), 0));
    // Rectangles and an item the recorder does not read, long enough for several RTP packets.
    const auto large = qel::video::detector::klv::Converter::encode(
        {{3, rectsBlock()}, {9, std::vector<std::byte>(6000, std::byte{7})}});
    relay.cutInside(RtspCuttingRelay::Frame::Metadata);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            server.sendKlv(large);
            return relay.cut();
        },
        waitLimit));
    ASSERT_TRUE(stoppedPlaying->wait(waitLimit));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::DEBUG, "the metadata unit still arriving is dropped") >= 1; }, waitLimit))
        << log.dump();
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Invalid KLV data"), 0) << log.dump();
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{});
}

TEST_F(SplitCollectorTest, TheFirstSegmentOfARunKeepsTheFrameTimesTheCameraSent)
{
    RtspTestServer::Options options;
    options.framesPerSecond = 10;
    options.keyFrameInterval = 10;
    RtspTestServer server(options);
    // Long enough for the first frames and the later ones of a run.
    build(3);
    startOn(server);
    ASSERT_TRUE(waitForSegments(2));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto segments = segmentLog.stored();
    ASSERT_FALSE(segments.empty());
    const auto times = qel::archive::video::tests::videoDecodingTimes((streamFolder / segments[0].name).string());
    ASSERT_GE(times.size(), 10u) << segments[0].name;
    // 100 ms in 90 kHz ticks, give or take the muxer's rounding.
    constexpr long long frameTicks = 9000;
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]) << "frame " << i << " of " << segments[0].name;
        EXPECT_NEAR(static_cast<double>(times[i] - times[i - 1]), static_cast<double>(frameTicks), 90.0)
            << "frame " << i << " of " << segments[0].name;
    }
}

TEST_F(SplitCollectorTest, FramesKeepTheCamerasTimesAcrossTheWrapOfItsClock)
{
    RtspTestServer::Options options;
    options.framesPerSecond = 10;
    options.keyFrameInterval = 10;
    RtspTestServer server(options);
    RtspCuttingRelay relay(server.port());
    relay.wrapClockAfter(3s);
    build(1);
    collector->setUrl(relay.url().c_str());
    collector->start();
    ASSERT_TRUE(waitForSegments(6));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    // One run: frame after frame 100 ms (9000 ticks) apart, within a segment and from one to the next.
    const auto segments = segmentLog.stored();
    long long previous = -1;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        SCOPED_TRACE(segment.name + " of " + std::to_string(segment.duration) + " ms");
        const std::string path = (streamFolder / segment.name).string();
        EXPECT_EQ(segment.discontinuity, i == 0);
        EXPECT_EQ(qel::archive::video::tests::decodingErrors(path), std::string());
        const auto media = qel::archive::video::tests::probedDurationMs(path);
        ASSERT_TRUE(media);
        EXPECT_NEAR(static_cast<double>(segment.duration), *media, 50.0);
        for (const long long time : qel::archive::video::tests::videoDecodingTimes(path)) {
            if (previous >= 0) {
                EXPECT_NEAR(static_cast<double>(time - previous), 9000.0, 90.0);
            }
            previous = time;
        }
    }
}

TEST_F(SplitCollectorTest, VideoOnlyStreamRecords)
{
    RtspTestServer::Options options;
    options.klv = false;
    RtspTestServer server(options);
    build();
    startOn(server);

    ASSERT_TRUE(waitForSegments(2));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    EXPECT_EQ(namesOf(segmentLog.stored()), filesIn(streamFolder));
    EXPECT_TRUE(reports.copy(reports.metadata).empty());
}

TEST_F(SplitCollectorTest, KlvRectanglesComeBeforeDroneMetadata)
{
    RtspTestServer server;
    build();
    startOn(server);
    ASSERT_TRUE(waitForState(StableLinkState::Connected));

    ASSERT_TRUE(sendUntilReported(server, rectsAndDrone(), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.copy(reports.metadata).size() >= 2; }, waitLimit));
    // A block without a used slot still reports, with no rectangle.
    const auto hasEmpty = [&] {
        const auto all = reports.copy(reports.rects);
        return std::any_of(all.begin(), all.end(), [](const TrackRects& r) { return r.rects.empty() && r.kind == 1; });
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            server.sendKlv(klvItem(3, TargetRectsRTPParam().toBytes()));
            QTest::qWait(100);
            return hasEmpty();
        },
        waitLimit));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto metadata = reports.copy(reports.metadata);
    ASSERT_GE(metadata.size(), 2u);
    EXPECT_EQ(metadata[0], "rects");
    EXPECT_EQ(metadata[1], "drone");
    const auto rects = reports.copy(reports.rects);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].kind, 1);
    ASSERT_EQ(rects[0].rects.size(), 1u);
    EXPECT_EQ(rects[0].rects[0].trackId, "track-7");
    EXPECT_EQ(rects[0].rects[0].rect.width, 30);
    EXPECT_EQ(rects[0].rects[0].time.toMSecsSinceEpoch(), 1714557600000);
    const auto drones = reports.copy(reports.drones);
    ASSERT_FALSE(drones.empty());
    EXPECT_EQ(drones[0].content[0], 0x5A);
    EXPECT_EQ(drones[0].content[199], 0x5A);
    EXPECT_NEAR(static_cast<double>(drones[0].time), static_cast<double>(QDateTime::currentSecsSinceEpoch()), 30.0);
}

TEST_F(SplitCollectorTest, ShortKlvValuesAreDroppedWithOneErrorPerMinute)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    build();
    startOn(server);
    ASSERT_TRUE(waitForState(StableLinkState::Connected));

    // Short values first, then a complete one, so that the short ones are known to have passed.
    const auto shortRects = klvItem(3, std::vector<std::byte>(100, std::byte{1}));
    const auto shortDrone = klvItem(1, std::vector<std::byte>(50, std::byte{1}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            server.sendKlv(shortRects);
            server.sendKlv(shortDrone);
            QTest::qWait(100);
            return log.count(SeverityLevel::TRACE, "KLV DroneMeta received") >= 2;
        },
        waitLimit));
    ASSERT_TRUE(sendUntilReported(server, klvItem(3, rectsBlock()), 0));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    for (const auto& kind : reports.copy(reports.metadata)) {
        EXPECT_EQ(kind, "rects");
    }
    for (const auto& rects : reports.copy(reports.rects)) {
        ASSERT_EQ(rects.rects.size(), 1u);
        EXPECT_EQ(rects.rects[0].trackId, "track-7");
    }
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "shorter than"), 1) << log.dump();
}

TEST_F(SplitCollectorTest, FaultyKlvItemsGiveOneErrorPerStreamAndMinute)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    build();
    startOn(server);
    ASSERT_TRUE(waitForState(StableLinkState::Connected));

    // An item, then one whose length field is -1.
    auto faulty = klvItem(5, {});
    for (const int value : {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) {
        faulty.push_back(static_cast<std::byte>(value));
    }
    // The complete sample after each batch arrives after the batch: twice, so that faulty samples reached a
    // linked metadata branch.
    for (int round = 0; round < 2; ++round) {
        const auto before = reports.copy(reports.metadata).size();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 5; ++i) {
                    server.sendKlv(faulty);
                }
                server.sendKlv(klvItem(3, rectsBlock()));
                return reports.copy(reports.metadata).size() > before;
            },
            waitLimit));
    }
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Invalid KLV data Value length"), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "[Camera dev1/s0]: Invalid KLV data Value length")) << log.dump();
    for (const auto& rects : reports.copy(reports.rects)) {
        ASSERT_EQ(rects.rects.size(), 1u);
        EXPECT_EQ(rects.rects[0].trackId, "track-7");
    }
}

TEST_F(SplitCollectorTest, CameraGoneAndBackStopsRetriesStartsAgainAndNoSegmentSpansTheOutage)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    build();
    QSignalSpy stoppedPlaying(collector.get(), &SplitCollector::playingStopped);
    startOn(server);
    ASSERT_TRUE(waitForSegments(1));

    const auto lastBeforeOutage = QDateTime::currentDateTimeUtc();
    server.interrupt();
    ASSERT_TRUE(stoppedPlaying.wait(waitLimit));
    const auto closedAtStop = segmentLog.stored();
    // Reconnecting while the camera is away fails at least once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(SeverityLevel::INFO, "Trying to reconnect") >= 2; },
                                waitLimit))
        << log.dump();
    const auto resumed = QDateTime::currentDateTimeUtc();
    server.resume();

    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.copy(reports.started).size() >= 2; }, waitLimit));
    // The metadata branch is linked again on the new start.
    ASSERT_TRUE(sendUntilReported(server, klvItem(3, rectsBlock()), 0));
    ASSERT_TRUE(waitForSegments(closedAtStop.size() + 1));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto segments = segmentLog.stored();
    EXPECT_EQ(namesOf(segments), filesIn(streamFolder)) << "no file without its segment";
    EXPECT_EQ(namesOf(segments).size(), segments.size());
    for (const auto& segment : segments) {
        const auto end = segment.start.addMSecs(segment.duration);
        // A segment either ends before the outage began (data stopped at most 1 s after the interrupt is
        // seen, plus the second's truncation) or starts after the camera was back.
        const bool before = end <= lastBeforeOutage.addSecs(2);
        const bool after = segment.start >= resumed.addSecs(-1);
        EXPECT_TRUE(before || after) << segment.name << " " << segment.duration << " ms";
    }
}

TEST_F(SplitCollectorTest, FragmentsNeverReplaceAFile)
{
    RtspTestServer server;
    build();
    // Files named like the fragments of the coming seconds, as from an earlier run.
    const long long now = QDateTime::currentSecsSinceEpoch();
    std::set<std::string> taken;
    for (long long second = now; second < now + 30; ++second) {
        const std::string name = SplitCollector::dateForTimestamp(static_cast<long>(second)) + "/"
            + SplitCollector::timeForTimestamp(static_cast<long>(second)) + ".ts";
        std::ofstream(SplitCollector::fullPathForTimestamp(streamFolder, name)) << "kept";
        taken.insert(name);
    }
    startOn(server);
    ASSERT_TRUE(waitForSegments(2));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    for (const auto& name : taken) {
        std::ifstream file(streamFolder / name);
        std::string content;
        file >> content;
        EXPECT_EQ(content, "kept") << name;
    }
    for (const auto& segment : segmentLog.stored()) {
        EXPECT_EQ(taken.count(segment.name), 0u) << segment.name;
        // "-1" mostly; "-2" when a backlog let two fragments begin in one second on a saturated machine.
        EXPECT_TRUE(std::regex_search(segment.name, std::regex("-[1-9][0-9]*\\.ts$"))) << segment.name;
    }
}

// A full disk: the recorder's files are made, but nothing can be written into them. The fragments made then hold no
// byte: none is handed over, and none is left behind, while the segments recorded once space is back are.
TEST_F(SplitCollectorTest, AFragmentWhoseWritesFailAsOnAFullDiskLeavesNeitherFileNorSegment)
{
    RtspTestServer server;
    build();
    testsupport::LogCapture log;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // Past the bound a write fails with EFBIG instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = original;
    full.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    bool restored = false;
    const auto restore = [&] {
        if (!restored) {
            restored = true;
            setrlimit(RLIMIT_FSIZE, &original);
            std::signal(SIGXFSZ, previousHandler);
        }
    };
    const auto restoreAtEnd = qScopeGuard(restore);
    startOn(server);
    // Data came, the writes failed, the stream was given up and tried again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !reports.copy(reports.started).empty() && log.count(SeverityLevel::INFO, "Trying to reconnect") >= 1; },
        waitLimit))
        << log.dump();
    restore();
    ASSERT_TRUE(waitForSegments(2)) << log.dump();
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto segments = segmentLog.stored();
    for (const auto& segment : segments) {
        EXPECT_GT(std::filesystem::file_size(streamFolder / segment.name), 0u) << segment.name;
    }
    EXPECT_EQ(namesOf(segments), filesIn(streamFolder)) << "every file has exactly one segment";
    EXPECT_GE(log.count(SeverityLevel::DEBUG, "HLS fragment without frames removed: "), 1) << log.dump();
}

// The recorder on a disk that runs full: it goes on with the camera (no fault of the camera told, no restart),
// drops the fragments that cannot be written whole, says so once, asks for room for each, and records again as soon
// as room is made.
TEST_F(SplitCollectorTest, AFullDiskDropsFragmentsAsksForRoomOnceAndRecordingGoesOnWhenThereIsRoom)
{
    testsupport::SmallDisk disk("../cache/hls", 4u << 20);
    if (!disk.mounted) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(disk.failure)
                     << "): run as root or in a user and mount namespace of its own";
    }
    RtspTestServer server;
    build();
    testsupport::LogCapture log;
    QSignalSpy stoppedPlaying(collector.get(), &SplitCollector::playingStopped);
    std::atomic<int> asked{0};
    QObject context;
    QObject::connect(&qel::archive::core::VideoSpaceSignals::instance(),
                     &qel::archive::core::VideoSpaceSignals::spaceLacking, &context, [&asked] { ++asked; },
                     Qt::DirectConnection);
    startOn(server);
    ASSERT_TRUE(waitForSegments(2)) << log.dump();
    const auto foreign = disk.folder / "foreign.bin";
    disk.fillUntilFree(foreign, 24 * 1024);
    // A few more fragments fit, then the disk is full.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load() >= 2; }, waitLimit)) << log.dump();
    const std::size_t beforeRoom = segmentLog.stored().size();
    std::filesystem::remove(foreign);
    ASSERT_TRUE(waitForSegments(beforeRoom + 3)) << log.dump();
    const auto recordedAgain = segmentLog.stored();
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    // Recorded on without a restart: playing stopped only by the stop, if its report came yet.
    EXPECT_LE(stoppedPlaying.size(), 1);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Trying to reconnect"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Connection not responding"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "GStreamer error"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR,
                        "[Camera dev1/s0]: HLS fragment cannot be written, no space left on device; the video "
                        "clean-up is asked for room"),
              1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "[Camera dev1/s0]: HLS fragments written again after "), 1)
        << log.dump();
    // No segment holds a fragment cut short, and none is left on disk without its segment.
    const auto segments = segmentLog.stored();
    EXPECT_EQ(namesOf(segments), filesIn(streamFolder)) << "every file has exactly one segment";
    for (std::size_t i = 1; i < recordedAgain.size(); ++i) {
        const auto& before = recordedAgain[i - 1];
        // Only what was dropped lies between two segments: the fragments of the full disk's seconds.
        EXPECT_LE(before.start.msecsTo(recordedAgain[i].start), 8000) << before.name << " " << recordedAgain[i].name;
    }
}

TEST_F(SplitCollectorTest, DestroyedWhilePlayingStopsThePipelineAndClosesTheOpenSegment)
{
    RtspTestServer server;
    build();
    startOn(server);
    ASSERT_TRUE(waitForSegments(1));
    collector.reset();

    EXPECT_EQ(namesOf(segmentLog.stored()), filesIn(streamFolder));
}

// The sink's next request for a fragment's stream, held until the recorder has begun to stop (its stopped callback):
// a stop that comes as the sink begins a fragment. Connected to the sink before the recorder, the handler then asks
// the recorder's own.
struct HeldRequest
{
    Reports* reports = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool stopSeen = false;
};

GOutputStream* onHeldFragmentRequest(GstElement* sink, gchar* location, gpointer data)
{
    auto& request = *static_cast<HeldRequest*>(data);
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(request.mutex);
        hold = std::exchange(request.armed, false);
        request.held = request.held || hold;
        request.changed.notify_all();
    }
    if (hold) {
        std::unique_lock<std::mutex> lock(request.reports->mutex);
        const bool seen = request.reports->stoppedChanged.wait_for(lock, std::chrono::milliseconds(waitLimit),
                                                                   [&] { return !request.reports->stopped.empty(); });
        std::lock_guard<std::mutex> held(request.mutex);
        request.stopSeen = seen;
    }
    const auto self = g_signal_handler_find(sink, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                            reinterpret_cast<gpointer>(&onHeldFragmentRequest), nullptr);
    g_signal_handler_block(sink, self);
    GOutputStream* stream = nullptr;
    g_signal_emit_by_name(sink, "get-fragment-stream", location, &stream);
    g_signal_handler_unblock(sink, self);
    return stream;
}

// A stop that comes as the sink begins a fragment is no fault either: the fragment is not recorded, and nothing is
// logged as an ERROR or a WARNING.
TEST_F(SplitCollectorTest, AStopAsTheSinkBeginsAFragmentLogsNothingWrongAndLeavesNoFileOfIt)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    HeldRequest request;
    request.reports = &reports;
    const qel::archive::hls::tests::HlsSinkWatch watch(
        [&](GstElement* sink) {
            g_signal_connect(sink, "get-fragment-stream", G_CALLBACK(&onHeldFragmentRequest), &request);
        },
        nullptr);
    build();
    startOn(server);
    ASSERT_TRUE(waitForSegments(2));
    {
        std::lock_guard<std::mutex> lock(request.mutex);
        request.armed = true;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(request.mutex);
            return request.held;
        },
        waitLimit));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    {
        std::lock_guard<std::mutex> lock(request.mutex);
        EXPECT_TRUE(request.stopSeen);
    }

    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_EQ(namesOf(segmentLog.stored()), filesIn(streamFolder)) << "every file has exactly one segment";
}

// Pushes a buffer of the time through the pad as its element's streaming thread would: after the flush of a stop,
// with a segment first. Returns what the push returned.
GstFlowReturn pushThrough(GstPad* pad, GstClockTime time)
{
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 188, nullptr);
    gst_buffer_memset(buffer, 0, 0x47, 1);
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DTS(buffer) = time;
    GST_BUFFER_DURATION(buffer) = 40 * GST_MSECOND;
    if (GST_PAD_IS_SRC(pad)) {
        gst_pad_push_event(pad, gst_event_new_flush_stop(FALSE));
        gst_pad_push_event(pad, gst_event_new_segment(&segment));
        return gst_pad_push(pad, buffer);
    }
    gst_pad_send_event(pad, gst_event_new_flush_stop(FALSE));
    gst_pad_send_event(pad, gst_event_new_segment(&segment));
    return gst_pad_chain(pad, buffer);
}

// A pipeline that does not reach NULL at the recorder's end is kept, and its threads may still run: nothing they
// reach is freed (with the sanitizers, a probe of the recorder that runs once it is freed ends the run), and the
// fragment that may still be written gets no segment.
TEST_F(SplitCollectorTest, APipelineThatDoesNotStopKeepsNoProbeOnTheFreedRecorderAndItsOpenFragmentGetsNoSegment)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    GstElement* pipeline = nullptr;
    GstElement* muxer = nullptr;
    const qel::archive::hls::tests::HlsSinkWatch watch(nullptr, [&](GstElement* added, GstElement* sink) {
        pipeline = GST_ELEMENT(gst_object_ref(added));
        muxer = qel::archive::hls::tests::muxerOf(sink);
        gst_bin_add(GST_BIN(added), GST_ELEMENT(g_object_new(stuck_element_get_type(), nullptr)));
    });
    build();
    startOn(server);
    ASSERT_TRUE(waitForSegments(2));
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(muxer, nullptr);
    const auto tidy = qScopeGuard([&] {
        // The simulated fault ends: the kept pipeline stops, and the rest of the suite runs without it.
        stuckInPlaying = false;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        gst_object_unref(muxer);
        gst_object_unref(pipeline);
    });

    stuckInPlaying = true;
    const auto handedOver = segmentLog.stored();
    const auto started = reports.copy(reports.started);
    collector.reset();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "A recording pipeline did not stop: it is kept, not freed; its open "
                                              "fragment ../cache/hls/dev1/s0/"),
              1)
        << log.dump();
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_PLAYING);

    // The muxer's threads go on: a frame goes into it and a packet comes out of it, past every pad of the muxer.
    GstPad* output = gst_element_get_static_pad(muxer, "src");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(pushThrough(output, 10 * GST_SECOND), GST_FLOW_OK);
    gst_object_unref(output);
    GstIterator* inputs = gst_element_iterate_sink_pads(muxer);
    GValue item = G_VALUE_INIT;
    int pushed = 0;
    while (gst_iterator_next(inputs, &item) == GST_ITERATOR_OK) {
        EXPECT_EQ(pushThrough(GST_PAD(g_value_get_object(&item)), 10 * GST_SECOND), GST_FLOW_OK);
        ++pushed;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(inputs);
    EXPECT_GE(pushed, 1);

    EXPECT_EQ(namesOf(segmentLog.stored()), namesOf(handedOver)) << "no segment from the recorder's end on";
    EXPECT_EQ(reports.copy(reports.started), started);
}

int referencesOf(gpointer object)
{
    return static_cast<int>(GST_OBJECT_REFCOUNT_VALUE(object));
}

// Every fragment posts state changes, stream states and element messages on the pipeline's bus: a recorder that
// records for months must not keep them.
TEST_F(SplitCollectorTest, TheBusKeepsNoMessageAndItsErrorsAndWarningsAreLoggedOncePerMinute)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    build();
    GstBus* bus = collector->pipelineBus();
    const auto releaseBus = qScopeGuard([bus] { gst_object_unref(bus); });
    startOn(server);
    ASSERT_TRUE(waitForSegments(3));
    EXPECT_FALSE(gst_bus_have_pending(bus));

    // As an element of the pipeline posts them; the texts come from the camera's side and are escaped.
    GstElement* element = gst_element_factory_make("fakesink", "Failing element");
    const auto releaseElement = qScopeGuard([element] { gst_object_unref(element); });
    for (int i = 0; i < 5; ++i) {
        GError* warning = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "bad frame\nfrom camera");
        gst_bus_post(bus, gst_message_new_warning(GST_OBJECT(element), warning, "details"));
        g_error_free(warning);
    }
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE, "disk gone");
    gst_bus_post(bus, gst_message_new_error(GST_OBJECT(element), error, nullptr));
    g_error_free(error);
    EXPECT_FALSE(gst_bus_have_pending(bus));
    // A dropped message is freed, and with it its reference to the element that posted it.
    EXPECT_EQ(referencesOf(element), 1);

    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    EXPECT_FALSE(gst_bus_have_pending(bus));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "GStreamer warning"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING,
                        "[Camera dev1/s0]: GStreamer warning from /GstFakeSink:Failing element: bad frame\\x0afrom camera "
                        "(details)"),
              1)
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "[Camera dev1/s0]: GStreamer error from /GstFakeSink:Failing element: disk gone"))
        << log.dump();

    // No message kept the pipeline's elements: once the recorder is gone, the pipeline is, and this is the bus's
    // last reference (a bus holds a pair of sockets).
    collector.reset();
    EXPECT_EQ(referencesOf(bus), 1);
}

TEST_F(SplitCollectorTest, StopBeforeAnyDataReportsMinusOne)
{
    build();
    // Nothing listens there.
    collector->setUrl("rtsp://127.0.0.1:9/stream");
    collector->start();
    ASSERT_TRUE(waitForState(StableLinkState::Connecting));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    const auto stopped = reports.copy(reports.stopped);
    ASSERT_FALSE(stopped.empty());
    for (long long second : stopped) {
        EXPECT_EQ(second, -1);
    }
    EXPECT_TRUE(segmentLog.stored().empty());
}

// A camera that is away fails each try of the link: the pipeline's errors then are the tries' own, INFO, as the
// link's retries are; the link tells the outage.
TEST_F(SplitCollectorTest, ThePipelineErrorsOfTriesToReachACameraThatIsAwayAreInfo)
{
    testsupport::LogCapture log;
    build();
    // Nothing listens there.
    collector->setUrl("rtsp://127.0.0.1:9/stream");
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::INFO, "[Camera dev1/s0]: GStreamer error from ") >= 1; }, waitLimit))
        << log.dump();
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "GStreamer error"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "GStreamer error"), 0) << log.dump();
}

TEST_F(SplitCollectorTest, CameraLoginGoesToTheSourceAndThePasswordIsNeverLogged)
{
    testsupport::LogCapture log;
    RtspTestServer::Options options;
    options.login = "viewer";
    options.password = "s3cret-Pw";
    RtspTestServer server(options);
    build();
    collector->setCredentials("viewer", "s3cret-Pw");
    startOn(server);
    ASSERT_TRUE(waitForSegments(1));
    collector->stop();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    EXPECT_EQ(log.count(SeverityLevel::TRACE, "s3cret-Pw") + log.count(SeverityLevel::DEBUG, "s3cret-Pw")
                  + log.count(SeverityLevel::INFO, "s3cret-Pw") + log.count(SeverityLevel::WARNING, "s3cret-Pw")
                  + log.count(SeverityLevel::ERROR, "s3cret-Pw"),
              0);
}

TEST_F(SplitCollectorTest, MissingElementFailsTheConstructionNamingIt)
{
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, "rtpmp2tdepay");
    ASSERT_NE(feature, nullptr);
    gst_registry_remove_feature(registry, feature);
    try {
        build();
        ADD_FAILURE() << "built without rtpmp2tdepay";
    } catch (const exception::MissingEntity& error) {
        const std::string* key = boost::get_error_info<exception::KeyInfo>(error);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(*key, "rtpmp2tdepay");
    }
    gst_registry_add_feature(registry, feature);
    gst_object_unref(feature);
}

struct TimestampCase
{
    const char* name;
    long second;
    const char* date;
    const char* time;
};

void PrintTo(const TimestampCase& c, std::ostream* os)
{
    *os << c.name;
}

class FragmentNameTest : public ::testing::TestWithParam<TimestampCase>
{
};

TEST_P(FragmentNameTest, NamesFollowUtcWhateverTheLocalZone)
{
    testsupport::LocalTimeZone zone("Pacific/Auckland");
    const auto& c = GetParam();
    EXPECT_EQ(SplitCollector::dateForTimestamp(c.second), c.date);
    EXPECT_EQ(SplitCollector::timeForTimestamp(c.second), c.time);
}

INSTANTIATE_TEST_SUITE_P(Seconds, FragmentNameTest,
                         ::testing::Values(TimestampCase{"Example", 1772694489, "2026-03-05", "07:08:09"},
                                           TimestampCase{"LastSecondOfADay", 1714607999, "2024-05-01", "23:59:59"},
                                           TimestampCase{"NextDay", 1714608009, "2024-05-02", "00:00:09"},
                                           TimestampCase{"Epoch", 0, "1970-01-01", "00:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace split_collector_test
