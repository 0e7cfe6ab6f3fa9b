/*
 * Records from a local RTSP test camera into a real database, once per SQL dialect, and checks
 * that the fragment files, the stored rows, the segmentReady signals and the generated playlist
 * agree with one another. A test starts the collector, waits by running the Qt event loop until
 * enough signals have come, ends the recording and then compares. The storage belongs to the
 * collector and may still have rows queued, so the rows are read after the collector is destroyed.
 * For the stop during a write, a GIO filter stream is put around the recorder's own stream; the
 * test thread and the sink's writing thread then steer each other through flags under one mutex.
 */
#include "HlsSinkWatch.h"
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
#include "testsupport/SpyHere.h"
#include "testsupport/WorkingFolder.h"
#include "zef.net/StableLinkController.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

// GIO's structures have members named like a Qt keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <condition_variable>
#include <mutex>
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

// Milliseconds. It bounds a wait and is no fixed delay: the waits end as soon as their condition
// holds.
constexpr int waitLimit = 15000;

// Writes of a recorder's file sink, one of which can be held: once armed, the next write lasts as one to a slow
// disk, so that a stop comes while it is under way; it ends sooner when the sink is told to stop (its cancellable
// is cancelled). What is written goes on to the fragment's own stream, whole.
struct HeldWrites
{
    // The longest a write is held. Without a cancel the wait runs out after this time and the
    // write goes on, so the sink cannot hang here.
    static constexpr std::chrono::milliseconds slowWrite{500};

    // Guards the three flags, which the test, the writing thread and the cancelling thread touch.
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the test and cleared by the write that takes it, so one arming holds one write.
    bool armed = false;
    // Stays true after the held write has ended; the test clears it before the next run, or its
    // wait for a held write would succeed at once.
    bool writing = false;
    // Also stays set until the test clears it. Left over from an earlier run, it would end the
    // next hold immediately.
    bool cancelled = false;
};

// Reached through a global because the write function and the cancel handler get no user data of
// the test. It must point to a live object as long as a held stream can be written.
HeldWrites* heldWrites = nullptr;

struct HeldStream
{
    // Must stay the first member: GObject casts between the instance and its parent by address.
    GFilterOutputStream parent;
};

struct HeldStreamClass
{
    GFilterOutputStreamClass parent;
};

// Generates held_stream_get_type() and calls held_stream_class_init and held_stream_init by these
// exact names, so the empty init function below is needed too.
G_DEFINE_TYPE(HeldStream, held_stream, G_TYPE_FILTER_OUTPUT_STREAM)

void onWriteCancelled(GCancellable*, gpointer)
{
    // Runs on the thread that cancels, or inside g_cancellable_connect when the cancellable is
    // already cancelled. It takes the mutex, so neither connecting nor disconnecting may happen
    // with the mutex held.
    std::lock_guard<std::mutex> lock(heldWrites->mutex);
    heldWrites->cancelled = true;
    heldWrites->changed.notify_all();
}

// Decides under the lock whether this write is the one to hold, waits if so, and then passes the
// data to the base stream in either case.
gssize heldStreamWrite(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                       GError** error)
{
    HeldWrites& held = *heldWrites;
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        // A write without a cancellable could not be ended early, so it passes unheld and leaves
        // the arming for a later write.
        hold = held.armed && cancellable != nullptr;
        held.armed = held.armed && !hold;
    }
    if (hold) {
        // Keeps the cancellable alive until the handler is disconnected, even if its owner lets go
        // of it during the wait.
        g_object_ref(cancellable);
        const gulong handler = g_cancellable_connect(cancellable, G_CALLBACK(&onWriteCancelled), nullptr, nullptr);
        {
            std::unique_lock<std::mutex> lock(held.mutex);
            held.writing = true;
            held.changed.notify_all();
            // Releases the mutex while waiting, so that the cancel handler and the test can take
            // it. If the cancel came before the wait, the predicate is already true and the wait
            // returns at once.
            held.changed.wait_for(lock, HeldWrites::slowWrite, [&] { return held.cancelled; });
        }
        // Waits for a handler that is still running, which needs the mutex; the lock's scope
        // therefore ends before this line.
        g_cancellable_disconnect(cancellable, handler);
        g_object_unref(cancellable);
    }
    // A borrowed pointer: the filter stream keeps the reference, so nothing is released here.
    GOutputStream* file = g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
    // Passes no cancellable, so that the cancel which ended the hold does not abort the write as
    // well. The byte count and the error are the base stream's own.
    return g_output_stream_write(file, buffer, count, nullptr, error);
}

void held_stream_class_init(HeldStreamClass* type)
{
    // Replaces the write alone. Flush and close stay those of GFilterOutputStream, which by
    // default closes the base stream with itself.
    G_OUTPUT_STREAM_CLASS(type)->write_fn = &heldStreamWrite;
}

void held_stream_init(HeldStream*) {}

// Each fragment's stream is written through a held stream: connected to the sink before the recorder, this handler
// asks the recorder's for the stream and hands on the held stream around it.
GOutputStream* onFragmentStream(GstElement* sink, gchar* location, gpointer)
{
    // Finds this handler's id by its function, as the id from connecting was not kept.
    const auto self = g_signal_handler_find(sink, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                            reinterpret_cast<gpointer>(&onFragmentStream), nullptr);
    // Without the block, the emission below would call this handler again and recurse without end.
    g_signal_handler_block(sink, self);
    GOutputStream* stream = nullptr;
    g_signal_emit_by_name(sink, "get-fragment-stream", location, &stream);
    g_signal_handler_unblock(sink, self);
    // No stream from the recorder is passed on as it is, since there is nothing to wrap.
    if (stream == nullptr) {
        return nullptr;
    }
    auto* held = G_OUTPUT_STREAM(g_object_new(held_stream_get_type(), "base-stream", stream, nullptr));
    // The held stream took its own reference to the base, so the one received from the signal is
    // given up. The caller gets the reference to the held stream.
    g_object_unref(stream);
    return held;
}

// The regular files under the folder, by their paths relative to it.
std::set<std::string> filesUnder(const std::filesystem::path& folder)
{
    // The folder must exist: the iterator throws otherwise.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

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
            // Rows left in the schema by an earlier test would be counted by rows(), which does
            // not filter by run.
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        provider = std::make_unique<VideoTablesProvider>(GetParam(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }

    void TearDown() override
    {
        // The reverse of the order in SetUp: the provider works on a raw pointer to db and must go
        // first.
        provider.reset();
        db.reset();
        database.reset();
    }

    // A recorder of dev1/s0 into the tables, on the test camera.
    std::unique_ptr<SplitCollector> recorder(TargetMetaSignals& metaSignals, std::int64_t segmentSeconds = 1)
    {
        zef::net::StableLinkPolicySettings policy;
        // Together 200 + 4000 + 3000 = 7200 ms, well below waitLimit, so that a loss or a new
        // connection can be seen within one wait.
        policy.connectingDelay = 200ms;
        policy.connectingTimeout = 4000ms;
        policy.respondingTimeout = 3000ms;
        // The storage gets a raw pointer to the provider. The tests hold the collector in a local
        // variable, which is gone before TearDown resets the provider.
        auto storage = std::make_unique<DatabaseSegmentsStorage>("dev1", "s0", provider.get(), segmentSeconds);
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
        // In rowId order, so that row i can be compared with signal i.
        std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.rowId < b.rowId; });
        return stored;
    }

    // Hours away from UTC, so that a name or a begin made from local time would not match the UTC
    // one.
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
    testsupport::SpyHere<TargetMetaSignals> ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    const auto streamFolder = qel::archive::video::FileNames::hlsCachePath("dev1", "s0");
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    // The storage goes with the recorder and writes what is still queued.
    collector.reset();
    ready.settle();

    const auto stored = rows();
    const std::set<std::string> files = filesUnder(streamFolder);
    // A set, so that a name stored twice shows up as fewer names than rows, while comparing it
    // with the files finds a missing partner on either side.
    std::set<std::string> names;
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        EXPECT_EQ(row.deviceId, "dev1");
        EXPECT_EQ(row.streamId, "s0");
    }
    EXPECT_EQ(names, files);
    EXPECT_EQ(names.size(), stored.size());
    // Must hold before the loop, which uses a signal's index for the rows.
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
    testsupport::SpyHere<TargetMetaSignals> ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    QSignalSpy stoppedPlaying(collector.get(), &SplitCollector::playingStopped);
    const auto streamFolder = qel::archive::video::FileNames::hlsCachePath("dev1", "s0");
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 4; }, waitLimit));
    server.interrupt();
    ASSERT_TRUE(stoppedPlaying.wait(waitLimit));
    // The loss closes a segment whose signal may still be under way; settled first, it counts for
    // the first run and not towards the four awaited after the resume.
    ready.settle();
    const int firstRun = ready.size();
    server.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= firstRun + 4; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    collector.reset();

    const auto stored = rows();
    ASSERT_GE(stored.size(), 8u);
    const std::set<std::string> files = filesUnder(streamFolder);
    std::set<std::string> names;
    // An optional counter without leading zeros, then the extension: "2026-03-05/07:08:09-1.ts" is
    // reduced to "2026-03-05/07:08:09".
    const std::regex suffix("(-[1-9][0-9]*)?\\.ts$");
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        const std::string second =
            row.segment.start.toUTC().toString(QStringLiteral("yyyy-MM-dd/HH:mm:ss")).toStdString();
        EXPECT_EQ(std::regex_replace(row.segment.name, suffix, ""), second)
            << row.segment.name << " begins " << row.segment.start.toUTC().toString(Qt::ISODateWithMs).toStdString();
        // Checked separately, because a name without the extension would pass the comparison above
        // unchanged.
        EXPECT_TRUE(std::regex_search(row.segment.name, suffix)) << row.segment.name;
    }
    EXPECT_EQ(names, files) << "every file has its row";
    EXPECT_EQ(names.size(), stored.size());
}

TEST_P(SplitCollectorRowsTest, APlaylistAcrossARestartMarksTheDiscontinuityAndEachEntryLastsWhatItsFileHolds)
{
    TargetMetaSignals metaSignals;
    testsupport::SpyHere<TargetMetaSignals> ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals);
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    ready.settle();
    // Also the index of the second run's first segment: after three signals in the first run,
    // stored[3] begins the second.
    const int firstRun = ready.size();
    // Started again at once: the new pipeline's timestamps begin anew, whatever the gap.
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= firstRun + 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(waitUntilOffline(*collector));
    collector.reset();
    ready.settle();

    const auto sourceId = provider->deviceSourcesTable()->findSourceId("dev1");
    ASSERT_TRUE(sourceId);
    // From the epoch to a day ahead, a range wide enough to take in both runs.
    const auto stored = provider->hlsSegmentsTable()->selectSegments(
        QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::currentDateTimeUtc().addDays(1), *sourceId, "s0");
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(ready.size()));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].discontinuity, i == 0 || i == static_cast<std::size_t>(firstRun)) << stored[i].name;
    }

    HlsHttpServer http;
    ASSERT_GT(http.boundPort, 0);
    const qel::archive::video::PlaylistGeneratorImpl generator(provider.get());
    // The range ends one second after the last segment's start, so that this segment lies inside
    // it.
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
            // entry counts the entries read so far, so at the tag it equals the number of segments
            // in the first run.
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
        // The sum over the single files is what reading the whole playlist has to yield below.
        packets += *filePackets;
        // "#EXTINF:" has 8 characters and the last character is the comma: "#EXTINF:1.000," gives
        // 1.000, hence 1000 ms.
        const double listed = lines[i].mid(8).chopped(1).toDouble() * 1000.0;
        EXPECT_NEAR(listed, *media, 50.0) << segment.name;
        EXPECT_GT(listed, 0.0) << segment.name;
        ++entry;
    }
    EXPECT_EQ(entry, stored.size());
    // One tag for two rows marked as discontinuous: the very first segment has nothing before it
    // to be separated from.
    EXPECT_EQ(tags, 1) << http.playlist;

    // Read through over HTTP without an error: every frame of every entry.
    EXPECT_EQ(qel::archive::video::tests::probedVideoPackets(http.playlistUrl()), packets) << http.playlist;
    // At least one request per segment; a reader may ask for the same one again.
    EXPECT_GE(http.segmentsServed.load(), static_cast<int>(stored.size()));
}

// A stop is the recorder's own doing, not a fault: whenever it comes, even while the file sink is writing (here a
// slow write in the middle of a 10 s segment), it logs no ERROR and no WARNING, and the last segment is whole and
// has its row; by stop() as by destruction.
TEST_P(SplitCollectorRowsTest, AStopWhileAFragmentIsWrittenLogsNothingWrongAndKeepsTheLastSegmentWhole)
{
    // Declared before the collector, and so destroyed after it: even when an ASSERT returns early,
    // the recorder is gone before the pointer is cleared and the flags end.
    HeldWrites held;
    heldWrites = &held;
    const auto noHeldWrites = qScopeGuard([] { heldWrites = nullptr; });
    // Must exist before the recorder is built, so that its handler is connected to the sink ahead
    // of the recorder's.
    const qel::archive::hls::tests::HlsSinkWatch watch(
        [](GstElement* sink) {
            g_signal_connect(sink, "get-fragment-stream", G_CALLBACK(&onFragmentStream), nullptr);
        },
        nullptr);
    testsupport::LogCapture log;
    TargetMetaSignals metaSignals;
    testsupport::SpyHere<TargetMetaSignals> ready(&metaSignals, &TargetMetaSignals::segmentReady);
    auto collector = recorder(metaSignals, 10);
    const auto streamFolder = qel::archive::video::FileNames::hlsCachePath("dev1", "s0");
    const auto bytesRecorded = [&] {
        std::uintmax_t bytes = 0;
        // Before the first fragment the folder may be missing, which counts as no bytes.
        if (std::filesystem::exists(streamFolder)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(streamFolder)) {
                bytes += entry.is_regular_file() ? entry.file_size() : 0;
            }
        }
        return bytes;
    };
    // The same collector serves both runs: the first ends it with stop(), the second starts it
    // again and destroys it.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "stopped");
        const std::uintmax_t before = bytesRecorded();
        // Lets the signal of the previous run's last segment arrive, so that it is not taken for
        // one of this run.
        ready.settle();
        const int segmentsBefore = ready.size();
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            // armed needs no reset: the write that was held has cleared it.
            held.writing = false;
            held.cancelled = false;
        }
        collector->start();
        // Into the segment's first seconds, then the next write is held.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bytesRecorded() > before; }, waitLimit));
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            // Armed once bytes have reached the disk, so the held write belongs to a fragment
            // already begun.
            held.armed = true;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(held.mutex);
                return held.writing;
            },
            waitLimit));
        ready.settle();
        EXPECT_EQ(ready.size(), segmentsBefore) << "the stop comes before the segment's end";
        if (destroyed) {
            // The storage goes with the recorder and writes what is still queued.
            collector.reset();
        } else {
            collector->stop();
            ASSERT_TRUE(waitUntilOffline(*collector));
        }
    }

    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    // One segment a run, each cut short of its 10 s by the stop, with its row and its whole file.
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    const std::set<std::string> files = filesUnder(streamFolder);
    std::set<std::string> names;
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        const std::string path = (streamFolder / row.segment.name).string();
        EXPECT_GT(row.segment.duration, 0) << row.segment.name;
        EXPECT_LT(row.segment.duration, 10000) << row.segment.name;
        const auto media = qel::archive::video::tests::probedDurationMs(path);
        ASSERT_TRUE(media) << row.segment.name;
        // The row's duration against what the file holds: a tail lost at the stop would show as a
        // difference of more than 50 ms.
        EXPECT_NEAR(static_cast<double>(row.segment.duration), *media, 50.0) << row.segment.name;
        EXPECT_EQ(qel::archive::video::tests::decodingErrors(path), std::string()) << row.segment.name;
    }
    EXPECT_EQ(names, files) << "every file has its row";
}

// Runs the tests above once per dialect, with the dialect's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Dialects, SplitCollectorRowsTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace
} // namespace split_collector_rows_test
