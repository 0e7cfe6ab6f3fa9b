/*
 * Records from a local RTSP test server into a fresh database, builds a playlist for the minute in
 * which recording began, and has a GStreamer pipeline play it over HTTP to the end. The stored
 * rows are the yardstick: the duration the pipeline reports must match the sum of theirs, and the
 * number of segments the HTTP server delivered must agree with their count. Recording ends before
 * the rows are read, so the set of segments no longer changes while the playlist is made and
 * played. The test runs once for each dialect.
 */
#include "HlsTestMedia.h"
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/video/CameraCollector.h"
#include "archivecore/video/FileNames.h"
#include "archivecore/video/PlaylistGeneratorImpl.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/gst/GstInit.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/SpyHere.h"
#include "testsupport/WorkingFolder.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hls_playback_test {
namespace {

using qel::archive::core::CollectorSignals;
using qel::archive::core::PlaylistSettings;
using qel::archive::core::TargetMetaSignals;
using qel::archive::video::CameraCollector;
using qel::archive::video::PlaylistGeneratorImpl;
using qel::archive::video::tests::HlsHttpServer;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::Dialect;
using namespace std::chrono_literals;

// Milliseconds, granted separately to each of the two waits on the recorder: for the segments and
// for the stop.
constexpr int waitLimit = 15000;

class HlsPlaybackTest : public ::testing::TestWithParam<Dialect>
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        // An array rather than a literal because argv holds pointers to mutable char; the null
        // after it closes the list as in main().
        char name[] = "hls_playback_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        db = database->open("DB for playback", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (GetParam() == Dialect::Postgres) {
            // Rows left by an earlier run would mix with the ones selected below. CASCADE takes
            // the schema's tables along, and init has to come after the drop.
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        provider = std::make_unique<VideoTablesProvider>(GetParam(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }

    void TearDown() override
    {
        // The provider holds the raw pointer from db.get(), so it goes before the connection, and
        // the connection goes before the database that opened it.
        provider.reset();
        db.reset();
        database.reset();
    }

    testsupport::WorkingFolder folder;
    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
};

TEST_P(HlsPlaybackTest, PlaylistOfARecordedMinutePlaysOverHttpForTheDurationOfItsRows)
{
    {
        // Declared ahead of the recorder so that it outlives it; the end of the block destroys
        // both before any row is read.
        testsupport::RtspTestServer camera;
        qel::archive::core::SourceCameraStreamSettings stream;
        stream.stream.id = "s0";
        stream.rtsp.host = "127.0.0.1";
        stream.rtsp.port = camera.port();
        stream.rtsp.path = "stream";
        stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
        zef::net::StableLinkPolicySettings policy;
        policy.connectingDelay = 200ms;
        policy.connectingTimeout = 4000ms;
        policy.respondingTimeout = 3000ms;
        CameraCollector recorder(provider.get(), "dev1", {stream}, policy, qel::archive::server::VideoCollector{1});
        testsupport::SpyHere<TargetMetaSignals> ready(
            recorder.targetMetaSignalsPin().get(), &TargetMetaSignals::segmentReady);
        QSignalSpy stopped(recorder.collectorSignals().get(), &CollectorSignals::stopped);
        recorder.collect();
        // qWaitFor keeps the event loop running while it polls, so queued signals can still
        // arrive.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 3; }, waitLimit));
        recorder.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 1; }, waitLimit));
    }

    const auto sourceId = provider->deviceSourcesTable()->findSourceId("dev1");
    ASSERT_TRUE(sourceId);
    // From 1970 to a day ahead, so that no recorded row falls outside whatever its start.
    const auto all = provider->hlsSegmentsTable()->selectSegments(QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                                                                  QDateTime::currentDateTimeUtc().addDays(1),
                                                                  *sourceId, "s0");
    ASSERT_GE(all.size(), 3u);
    // The minute in which recording began.
    const auto first = all.front().start;
    // Integer division drops the seconds within the minute: 125 / 60 * 60 gives 120.
    const QDateTime begin = QDateTime::fromSecsSinceEpoch(first.toSecsSinceEpoch() / 60 * 60, Qt::UTC);
    const QDateTime end = begin.addSecs(60);
    const auto rows = provider->hlsSegmentsTable()->selectSegments(begin, end, *sourceId, "s0");
    // Recording may have crossed into the next minute, so fewer than the three rows required above
    // can remain here; one is enough.
    ASSERT_FALSE(rows.empty());
    std::int64_t rowsDuration = 0;
    for (const auto& row : rows) {
        rowsDuration += row.duration;
    }

    HlsHttpServer http;
    ASSERT_GT(http.boundPort, 0);
    PlaylistGeneratorImpl generator(provider.get());
    // The generator writes the port into the segment addresses, so the server has to be bound
    // first. The text is set before the pipeline starts because the server's handler reads it
    // without a lock.
    http.playlist = generator.generate(PlaylistSettings{"127.0.0.1", http.boundPort, "dev1", "s0", begin, end});
    // The range begins at or before the first row's start, so playback starts at offset 0.
    ASSERT_NE(http.playlist.find("#EXT-X-START:TIME-OFFSET=0\n"), std::string::npos) << http.playlist;

    // With sync=false the sink takes buffers as fast as they come instead of at clock speed, so a
    // minute of media can finish within the 20 s deadline below.
    const std::string description = "souphttpsrc location=http://127.0.0.1:" + std::to_string(http.boundPort)
        + "/playlist.m3u8 proxy=\"\" ! hlsdemux ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    // gst_parse_launch can return a pipeline and still set the error, so it is freed on this path
    // too.
    if (error) {
        g_error_free(error);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    std::string failure;
    bool ended = false;
    gint64 duration = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && failure.empty() && std::chrono::steady_clock::now() < deadline) {
        // Gives null after half a second without a message, which brings the loop back to its
        // deadline check. Messages of other types are dropped from the bus.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 500 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE
                                        | GST_MESSAGE_DURATION_CHANGED));
        if (!message) {
            continue;
        }
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* playError = nullptr;
            gst_message_parse_error(message, &playError, nullptr);
            failure = playError ? playError->message : "error";
            if (playError) {
                g_error_free(playError);
            }
            break;
        }
        case GST_MESSAGE_EOS:
            ended = true;
            break;
        default: {
            gint64 queried = -1;
            // Reached for ASYNC_DONE and DURATION_CHANGED, while the pipeline is still able to
            // answer. A later answer replaces an earlier one, and a failed or zero answer leaves
            // the last good value in place.
            if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &queried) && queried > 0) {
                duration = queried;
            }
            break;
        }
        }
        gst_message_unref(message);
    }
    // An element has to be in the NULL state before its last reference goes. The checks come after
    // this clean-up, so a failed playback leaves no pipeline running.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(ended) << "played to the end";
    // Still -1 when no query gave an answer. The value is in nanoseconds and is divided down to
    // the rows' milliseconds below, with one millisecond of slack for each row: three rows may
    // differ by 3 ms.
    ASSERT_GT(duration, 0);
    // Each entry's duration is written to the millisecond.
    EXPECT_NEAR(static_cast<double>(duration) / GST_MSECOND, static_cast<double>(rowsDuration),
                static_cast<double>(rows.size()));
    // An entry of no media (the fragment opened just before the stop) need not be fetched.
    const auto withMedia = std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.duration > 0; });
    // With three rows of which one has no duration, 2 or 3 deliveries pass; a fourth would mean
    // that some segment was fetched twice.
    EXPECT_GE(http.segmentsServed.load(), static_cast<int>(withMedia)) << http.playlist;
    EXPECT_LE(http.segmentsServed.load(), static_cast<int>(rows.size())) << http.playlist;
}

INSTANTIATE_TEST_SUITE_P(Dialects, HlsPlaybackTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace
} // namespace hls_playback_test
