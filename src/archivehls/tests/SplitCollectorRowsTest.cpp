#include "HlsTestMedia.h"
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/video/DatabaseSegmentsStorage.h"
#include "archivecore/video/FileNames.h"
#include "archivecore/video/PlaylistGeneratorImpl.h"
#include "archivehls/SplitCollector.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/gst/GstInit.h"
#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/WorkingFolder.h"
#include "zef.net/StableLinkController.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace split_collector_rows_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::core::TargetMetaSignals;
using qel::archive::hls::SplitCollector;
using qel::archive::video::DatabaseSegmentsStorage;
using qel::archive::video::tests::HlsHttpServer;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::Dialect;
using namespace std::chrono_literals;

constexpr int waitLimit = 15000;

class SplitCollectorRowsTest : public ::testing::TestWithParam<Dialect>
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "split_collector_rows_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        db = database->open("DB for recorder rows", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (GetParam() == Dialect::Postgres) {
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        provider = std::make_unique<VideoTablesProvider>(GetParam(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }

    void TearDown() override
    {
        provider.reset();
        db.reset();
        database.reset();
    }

    // A recorder of dev1/s0 into the tables, on the test camera.
    std::unique_ptr<SplitCollector> recorder(TargetMetaSignals& metaSignals)
    {
        zef::net::StableLinkPolicySettings policy;
        policy.connectingDelay = 200ms;
        policy.connectingTimeout = 4000ms;
        policy.respondingTimeout = 3000ms;
        auto storage = std::make_unique<DatabaseSegmentsStorage>("dev1", "s0", provider.get(), 1);
        auto collector = std::make_unique<SplitCollector>("Camera dev1/s0", zef::gst::RtspProtocols::Tcp, policy,
                                                          std::move(storage), [](long long) {}, [](long long) {},
                                                          &metaSignals);
        collector->setUrl(server.url().c_str());
        return collector;
    }

    static bool waitUntilOffline(const SplitCollector& collector)
    {
        return QTest::qWaitFor(
            [&] { return collector.linkController()->linkState() == zef::net::StableLinkState::Offline; }, waitLimit);
    }

    std::vector<qel::archive::hls::CameraVideoSegment> rows()
    {
        auto stored = provider->hlsSegmentsTable()->selectSegmentsToRemoveLast(1000);
        std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.rowId < b.rowId; });
        return stored;
    }

    testsupport::LocalTimeZone zone{"America/New_York"};
    testsupport::WorkingFolder folder;
    testsupport::RtspTestServer server;
    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
};

TEST_P(SplitCollectorRowsTest, EveryFragmentFileGetsExactlyOneRowWithItsStartAndDuration)
{
    testsupport::LogCapture log;
    TargetMetaSignals metaSignals;
    QSignalSpy ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    const auto streamFolder = qel::archive::video::FileNames::hlsCachePath("dev1", "s0");
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    // The storage goes with the recorder and writes what is still queued.
    collector.reset();

    const auto stored = rows();
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(streamFolder)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), streamFolder).generic_string());
        }
    }
    std::set<std::string> names;
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        EXPECT_EQ(row.deviceId, "dev1");
        EXPECT_EQ(row.streamId, "s0");
    }
    EXPECT_EQ(names, files);
    EXPECT_EQ(names.size(), stored.size());
    ASSERT_EQ(ready.size(), static_cast<int>(stored.size()));
    for (int i = 0; i < ready.size(); ++i) {
        const auto& row = stored[static_cast<std::size_t>(i)];
        EXPECT_EQ(ready[i][0].toString().toStdString(), (streamFolder / row.segment.name).string());
        EXPECT_EQ(ready[i][1].toDateTime(), row.segment.start);
        EXPECT_EQ(ready[i][2].toLongLong(), row.segment.duration);
        EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                                 "Start segment " + row.segment.start.toString(Qt::ISODate).toStdString()
                                     + " duration(ms) " + std::to_string(row.segment.duration) + " path "
                                     + row.segment.name))
            << row.segment.name;
    }
}

// An operator who looks for the file of a time, or a tool that reads the names, finds the file whose row begins in
// that second: the stored begin is the first frame's time, which comes before the sink asks for the file.
TEST_P(SplitCollectorRowsTest, EveryFileIsNamedByTheSecondItsRowBeginsInAcrossACameraLoss)
{
    TargetMetaSignals metaSignals;
    QSignalSpy ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    QSignalSpy stoppedPlaying(collector.get(), &SplitCollector::playingStopped);
    const auto streamFolder = qel::archive::video::FileNames::hlsCachePath("dev1", "s0");
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 4; }, waitLimit));
    server.interrupt();
    ASSERT_TRUE(stoppedPlaying.wait(waitLimit));
    const int firstRun = ready.size();
    server.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= firstRun + 4; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    collector.reset();

    const auto stored = rows();
    ASSERT_GE(stored.size(), 8u);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(streamFolder)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), streamFolder).generic_string());
        }
    }
    std::set<std::string> names;
    const std::regex suffix("(-[1-9][0-9]*)?\\.ts$");
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        const std::string second =
            row.segment.start.toUTC().toString(QStringLiteral("yyyy-MM-dd/HH:mm:ss")).toStdString();
        EXPECT_EQ(std::regex_replace(row.segment.name, suffix, ""), second)
            << row.segment.name << " begins " << row.segment.start.toUTC().toString(Qt::ISODateWithMs).toStdString();
        EXPECT_TRUE(std::regex_search(row.segment.name, suffix)) << row.segment.name;
    }
    EXPECT_EQ(names, files) << "every file has its row";
    EXPECT_EQ(names.size(), stored.size());
}

TEST_P(SplitCollectorRowsTest, APlaylistAcrossARestartMarksTheDiscontinuityAndEachEntryLastsWhatItsFileHolds)
{
    TargetMetaSignals metaSignals;
    QSignalSpy ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    const int firstRun = ready.size();
    // Started again at once: the new pipeline's timestamps begin anew, whatever the gap.
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= firstRun + 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    collector.reset();

    const auto sourceId = provider->deviceSourcesTable()->findSourceId("dev1");
    ASSERT_TRUE(sourceId);
    const auto stored = provider->hlsSegmentsTable()->selectSegments(
        QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::currentDateTimeUtc().addDays(1), *sourceId, "s0");
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(ready.size()));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].discontinuity, i == 0 || i == static_cast<std::size_t>(firstRun)) << stored[i].name;
    }

    HlsHttpServer http;
    ASSERT_GT(http.boundPort, 0);
    const qel::archive::video::PlaylistGeneratorImpl generator(provider.get());
    http.playlist = generator.generate(qel::archive::core::PlaylistSettings{
        "127.0.0.1", http.boundPort, "dev1", "s0", stored.front().start, stored.back().start.addSecs(1)});

    // Entries in order, each with its EXTINF, the one of the second run's first segment after the tag.
    const auto lines = QString::fromStdString(http.playlist).split('\n');
    const QString prefix = "http://127.0.0.1:" + QString::number(http.boundPort) + "/hls/dev1/s0/";
    std::size_t entry = 0;
    int tags = 0;
    long long packets = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i] == "#EXT-X-DISCONTINUITY") {
            ++tags;
            EXPECT_EQ(entry, static_cast<std::size_t>(firstRun)) << http.playlist;
            continue;
        }
        if (!lines[i].startsWith("#EXTINF:")) {
            continue;
        }
        ASSERT_LT(entry, stored.size()) << http.playlist;
        ASSERT_LT(i + 1, lines.size());
        const auto& segment = stored[entry];
        EXPECT_EQ(lines[i + 1].toStdString(), (prefix + QString::fromStdString(segment.name)).toStdString());
        const auto media = qel::archive::video::tests::probedDurationMs(
            (qel::archive::video::FileNames::hlsCachePath("dev1", "s0") / segment.name).string());
        ASSERT_TRUE(media) << segment.name;
        const auto filePackets = qel::archive::video::tests::probedVideoPackets(
            (qel::archive::video::FileNames::hlsCachePath("dev1", "s0") / segment.name).string());
        ASSERT_TRUE(filePackets) << segment.name;
        packets += *filePackets;
        const double listed = lines[i].mid(8).chopped(1).toDouble() * 1000.0;
        EXPECT_NEAR(listed, *media, 50.0) << segment.name;
        EXPECT_GT(listed, 0.0) << segment.name;
        ++entry;
    }
    EXPECT_EQ(entry, stored.size());
    EXPECT_EQ(tags, 1) << http.playlist;

    // Read through over HTTP without an error: every frame of every entry.
    EXPECT_EQ(qel::archive::video::tests::probedVideoPackets(http.playlistUrl()), packets) << http.playlist;
    EXPECT_GE(http.segmentsServed.load(), static_cast<int>(stored.size()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, SplitCollectorRowsTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace
} // namespace split_collector_rows_test
