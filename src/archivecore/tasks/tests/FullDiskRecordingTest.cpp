#include "TasksTestSupport.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/tasks/TaskManagerImpl.h"
#include "archivecore/tasks/VideoCleanerTask.h"
#include "archivecore/video/DatabaseSegmentsStorage.h"
#include "archivecore/video/FileNames.h"
#include "archivehls/SplitCollector.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/archive/VideoSpaceSignals.h"
#include "core/gst/GstInit.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/SmallDisk.h"
#include "testsupport/SpyHere.h"
#include "zef.net/StableLinkController.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <cstring>
#include <set>
#include <string>

namespace full_disk_recording_test {

using appkit::logger::SeverityLevel;
using qel::archive::hls::SplitCollector;
using qel::archive::tasks::TaskManagerImpl;
using qel::archive::tasks::VideoCleanerTask;
using qel::archive::tasks::tests::TaskDbTest;
using qel::archive::video::FileNames;
using namespace std::chrono_literals;

constexpr int waitLimit = 20000;

class FullDiskRecordingTest : public TaskDbTest
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "full_disk_recording_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    std::set<std::string> rowNames()
    {
        std::set<std::string> names;
        for (const auto& row : tables().hlsSegmentsTable()->selectSegmentsToRemoveLast(100000)) {
            names.insert(row.segment.name);
        }
        return names;
    }
};

// The service's loop on a disk that a file which is no segment keeps full: the recorder cannot write, the video
// task runs at once and deletes the oldest segments for its reserve, and the recorder records on into the room
// made, without a restart and without a camera fault told.
TEST_P(FullDiskRecordingTest, ASegmentThatCannotBeWrittenHasTheFreeSpaceStepRunAtOnceAndRecordingGoesOnInTheRoomMade)
{
    testsupport::SmallDisk disk(FileNames::hlsCachePath(), 4u << 20);
    if (!disk.mounted) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(disk.failure)
                     << "): run as root or in a user and mount namespace of its own";
    }
    TaskManagerImpl::Timing timing;
    timing.soonestAgain = 500ms;
    TaskManagerImpl tasks(&manager(), timing);
    // As the service wires them: a lack of space asks for the video task.
    QObject context;
    QObject::connect(&qel::archive::core::VideoSpaceSignals::instance(),
                     &qel::archive::core::VideoSpaceSignals::spaceLacking, &context,
                     [&tasks] { tasks.runNow(QStringLiteral("VideoCleanerTask")); }, Qt::DirectConnection);
    tasks.add(std::make_unique<VideoCleanerTask>(30 * 24h, 1h, 1h));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(SeverityLevel::INFO, "Finish clean up video"); }, waitLimit))
        << log.dump();

    testsupport::RtspTestServer server;
    qel::archive::core::TargetMetaSignals metaSignals;
    testsupport::SpyHere<qel::archive::core::TargetMetaSignals> ready(
        &metaSignals, &qel::archive::core::TargetMetaSignals::segmentReady);
    auto rowsSession = connectedSession("DB for recorder rows");
    zef::net::StableLinkPolicySettings policy;
    policy.connectingDelay = 200ms;
    policy.connectingTimeout = 4000ms;
    policy.respondingTimeout = 3000ms;
    auto recorder = std::make_unique<SplitCollector>(
        "Camera dev1/s0", zef::gst::RtspProtocols::Tcp, policy,
        std::make_unique<qel::archive::video::DatabaseSegmentsStorage>("dev1", "s0", rowsSession->tableProvider(), 1),
        [](long long) {}, [](long long) {}, &metaSignals);
    QSignalSpy stoppedPlaying(recorder.get(), &SplitCollector::playingStopped);
    recorder->setUrl(server.url().c_str());
    recorder->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames().size() >= 4; }, waitLimit)) << log.dump();
    const auto beforeFull = rowNames();

    // The foreign file stays: only the retention makes room.
    disk.fillUntilFree(disk.folder / "foreign.bin", 24 * 1024);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(SeverityLevel::INFO, "Clean up video for: ") >= 1; }, waitLimit))
        << log.dump();
    ready.settle();
    const int readyAtCleanUp = ready.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= readyAtCleanUp + 3; }, waitLimit)) << log.dump();
    recorder->stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recorder->linkController()->linkState() == zef::net::StableLinkState::Offline; }, waitLimit));
    recorder.reset();

    // An hour of the stream is more than the disk: the step deleted what was recorded before the disk was full.
    const auto rows = rowNames();
    for (const auto& name : beforeFull) {
        EXPECT_EQ(rows.count(name), 0u) << name;
        EXPECT_FALSE(std::filesystem::exists(FileNames::hlsCachePath("dev1", "s0") / name)) << name;
    }
    // Every row that stayed has its file, and every file its row.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FileNames::hlsCachePath("dev1", "s0"))) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), FileNames::hlsCachePath("dev1", "s0")).generic_string());
        }
    }
    EXPECT_EQ(rows, files);
    EXPECT_GE(rows.size(), 3u);
    // Playing stopped only by the stop, if its report came yet.
    EXPECT_LE(stoppedPlaying.size(), 1);
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Trying to reconnect"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Connection not responding"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "no space left on device"), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "HLS fragments written again after "), 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Dialects, FullDiskRecordingTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace full_disk_recording_test
