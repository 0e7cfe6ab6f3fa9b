#include "TasksTestSupport.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/tasks/VideoCleanerTask.h"
#include "archivecore/video/FileNames.h"
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"
#include "testsupport/SmallDisk.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

namespace video_cleaner_task_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::segments::Type;
using qel::archive::hls::Segment;
using qel::archive::tasks::VideoCleanerTask;
using qel::archive::tasks::tests::fixedNow;
using qel::archive::tasks::tests::TaskDbTest;
using qel::archive::video::FileNames;
using namespace std::chrono_literals;

// The real file side with the free figure of the disk given by the test.
class ScriptedSpace : public qel::archive::video::HlsSegmentsStorageManagerImpl
{
public:
    explicit ScriptedSpace(std::function<std::uint64_t()> freeBytes)
        : freeBytes(std::move(freeBytes))
    {
    }

protected:
    std::uint64_t freeBytesOf(const std::filesystem::path&) const override
    {
        return freeBytes();
    }

private:
    std::function<std::uint64_t()> freeBytes;
};

// The real sources table, except that one device's id can never be found.
class LosingSources : public qel::archive::dao::DeviceSourcesTable
{
public:
    LosingSources(qel::archive::dao::DeviceSourcesTable& real, QString lost)
        : real(real)
        , lost(std::move(lost))
    {
    }
    bool init() override { return real.init(); }
    void clear() override { real.clear(); }
    std::optional<int> findSourceId(const QString& id) override
    {
        return id == lost ? std::nullopt : real.findSourceId(id);
    }
    std::optional<int> ensureSourceId(const QString& id) override
    {
        return id == lost ? std::nullopt : real.ensureSourceId(id);
    }
    void insert(const QString& id) override { real.insert(id); }

private:
    qel::archive::dao::DeviceSourcesTable& real;
    QString lost;
};

// The real provider with the sources table above.
class LosingProvider : public qel::archive::dao::TableProvider
{
public:
    LosingProvider(qel::archive::dao::TableProvider& real, const QString& lost)
        : real(real)
        , sources(*real.deviceSourcesTable(), lost)
    {
    }
    bool initDataTables() override { return real.initDataTables(); }
    bool initMetaTables() override { return real.initMetaTables(); }
    bool initViews() override { return real.initViews(); }
    void clear() override { real.clear(); }
    void deleteUntil(const QDateTime& time) override { real.deleteUntil(time); }
    gsl::not_null<qel::archive::dao::DeviceSourcesTable*> deviceSourcesTable() override { return &sources; }
    gsl::not_null<qel::archive::dao::BroadcastMessagesTable*> broadcastMessagesTable() override
    {
        return real.broadcastMessagesTable();
    }
    gsl::not_null<qel::archive::dao::TelemetryTable*> telemetryTable() override { return real.telemetryTable(); }
    gsl::not_null<qel::archive::dao::SegmentsTable*> segmentsTable() override { return real.segmentsTable(); }
    gsl::not_null<qel::archive::dao::HlsSegmentsTable*> hlsSegmentsTable() override { return real.hlsSegmentsTable(); }
    gsl::not_null<qel::archive::dao::PreviewTable*> previewTable() override { return real.previewTable(); }
    gsl::not_null<qel::archive::dao::TrackIdsTable*> trackIdsTable() override { return real.trackIdsTable(); }
    gsl::not_null<qel::archive::dao::TracksTable*> tracksTable() override { return real.tracksTable(); }
    gsl::not_null<qel::archive::dao::AllTracksView*> allTracksView() override { return real.allTracksView(); }
    gsl::not_null<qel::archive::dao::PointsTable*> pointsTable() override { return real.pointsTable(); }
    gsl::not_null<qel::archive::dao::AlarmsTable*> alarmsTable() override { return real.alarmsTable(); }
    gsl::not_null<qel::archive::dao::ClassificationsTable*> classificationsTable() override
    {
        return real.classificationsTable();
    }
    gsl::not_null<qel::archive::dao::TracksInserter*> tracksInserter() override { return real.tracksInserter(); }
    gsl::not_null<qel::archive::dao::VersionTable*> versionTable() override { return real.versionTable(); }
    bool initSchema() override { return real.initSchema(); }

private:
    qel::archive::dao::TableProvider& real;
    LosingSources sources;
};

class LosingSession : public qel::archive::db::ArchiveDbSession
{
public:
    LosingSession(qel::archive::db::ArchiveDbSession& real, const QString& lost)
        : real(real)
        , provider(*real.tableProvider(), lost)
    {
    }
    void connect(const qel::archive::db::DbSettings& settings) override { real.connect(settings); }
    bool isConnected() const override { return real.isConnected(); }
    const std::string& name() const override { return real.name(); }
    gsl::not_null<qel::db::Database*> connection() const override { return real.connection(); }
    gsl::not_null<qel::archive::dao::TableProvider*> tableProvider() const override
    {
        return const_cast<LosingProvider*>(&provider);
    }

private:
    qel::archive::db::ArchiveDbSession& real;
    LosingProvider provider;
};

struct Stored
{
    QString device;
    QString stream;
    Segment segment;

    std::filesystem::path path() const
    {
        return FileNames::hlsCachePath(device, stream) / segment.name;
    }
};

class VideoCleanerTaskTest : public TaskDbTest
{
protected:
    void SetUp() override
    {
        TaskDbTest::SetUp();
        if (!session) {
            return;
        }
        std::filesystem::create_directories(FileNames::hlsCachePath());
    }

    // A row and its file (of the given logical size) for a segment (6 s unless told) that starts at the time.
    Stored store(const QString& device, const QString& stream, const QDateTime& start, std::uintmax_t size = 10,
                 std::int64_t durationMs = 6000)
    {
        const auto sourceId = tables().deviceSourcesTable()->ensureSourceId(device);
        EXPECT_TRUE(sourceId);
        Stored stored{device, stream,
                      {start, durationMs,
                       start.toString("yyyy-MM-dd").toStdString() + "/segment_" + std::to_string(++counter) + ".ts"}};
        std::filesystem::create_directories(stored.path().parent_path());
        std::ofstream(stored.path(), std::ios::binary) << "x";
        std::filesystem::resize_file(stored.path(), size);
        EXPECT_TRUE(tables().hlsSegmentsTable()->addSegment(*sourceId, stream, stored.segment));
        return stored;
    }

    // Names of the segments that still have a row.
    std::set<std::string> rowNames()
    {
        std::set<std::string> names;
        for (const auto& s : tables().hlsSegmentsTable()->selectSegmentsToRemoveLast(100000)) {
            names.insert(s.segment.name);
        }
        return names;
    }

    std::unique_ptr<VideoCleanerTask> task(std::chrono::hours limit, std::chrono::hours reserve,
                                           std::function<std::uint64_t()> freeBytes)
    {
        return std::make_unique<VideoCleanerTask>(
            limit, reserve, 1h, std::make_unique<ScriptedSpace>(std::move(freeBytes)), []() { return fixedNow(); });
    }

    std::vector<qel::archive::core::segments::Segment> videoIntervals(const QString& device)
    {
        const auto sourceId = tables().deviceSourcesTable()->ensureSourceId(device);
        std::vector<qel::archive::core::segments::Segment> video;
        for (const auto& s : tables().segmentsTable()->selectSegments(fixedNow().addDays(-30), fixedNow().addDays(1),
                                                                      sourceId.value_or(-1))) {
            if (s.type == Type::VIDEO) {
                video.push_back(s);
            }
        }
        return video;
    }

    // As store(), with the file's bytes written, so that they take room on a small disk.
    Stored storeWritten(const QString& device, const QString& stream, const QDateTime& start, std::size_t size,
                        std::int64_t durationMs)
    {
        const Stored stored = store(device, stream, start, 1, durationMs);
        std::ofstream(stored.path(), std::ios::binary | std::ios::trunc) << std::string(size, 'v');
        return stored;
    }

    // A stream's last minute: 30 segments of 2 s of the bytes each, the newest ending at the time.
    void recordMinute(const QString& device, const QDateTime& end, std::size_t bytes)
    {
        for (int i = 30; i > 0; --i) {
            storeWritten(device, "s1", end.addSecs(-2 * i), bytes, 2000);
        }
    }

    // The real file side and a clock the test moves.
    std::unique_ptr<VideoCleanerTask> realTask(std::chrono::hours reserve, const QDateTime& now)
    {
        return std::make_unique<VideoCleanerTask>(30 * 24h, reserve, 1h,
                                                  std::make_unique<qel::archive::video::HlsSegmentsStorageManagerImpl>(),
                                                  [&now]() { return now; });
    }

    int counter = 0;
};

#define SKIP_WITHOUT_DISK(disk)                                                                                        \
    if (!(disk).mounted) {                                                                                             \
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror((disk).failure)                            \
                     << "): run as root or in a user and mount namespace of its own";                                  \
    }

TEST(VideoCleanerTaskShape, WholeDaysSixReserveUnitsPerHourAndItsOwnId)
{
    const VideoCleanerTask task(47h, 2h, 3h);
    EXPECT_EQ(task.storeLimit().count(), 1);
    EXPECT_EQ(task.reserve(), 12);
    EXPECT_EQ(task.period(), 3h);
    EXPECT_EQ(task.id(), "VideoCleanerTask");
    EXPECT_EQ(VideoCleanerTask(24h, -5h, 1h).reserve(), 0);
}

// A stream's recent segments: count segments of the duration, each file of the bytes, the last one ending at
// the offset (seconds before now).
struct Recorded
{
    const char* device;
    const char* stream;
    int count;
    std::int64_t durationMs;
    std::uint64_t bytes;
    int endsBeforeNow;
};

struct NeededCase
{
    const char* name;
    std::int64_t hours;
    std::uint64_t largestOldest;
    std::vector<Recorded> streams;
    std::uint64_t needed;
};

class NeededFreeSpace : public ::testing::TestWithParam<NeededCase>
{
};

TEST_P(NeededFreeSpace, IsTheReserveHoursOfEveryRecordedStreamAtItsRateAndNeverLessThanSixOldestPerHour)
{
    const auto& c = GetParam();
    std::vector<VideoCleanerTask::MeasuredSegment> latest;
    long long rowId = 0;
    for (const auto& r : c.streams) {
        QDateTime end = fixedNow().addSecs(-r.endsBeforeNow);
        for (int i = 0; i < r.count; ++i) {
            const QDateTime start = end.addMSecs(-r.durationMs);
            latest.push_back({{{start, r.durationMs, "x.ts"}, r.device, r.stream, ++rowId}, r.bytes});
            end = start;
        }
    }
    EXPECT_EQ(VideoCleanerTask::neededFreeSpace(c.hours, c.largestOldest, latest, fixedNow()), c.needed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeededFreeSpace,
    ::testing::Values(
        // The test camera's 320x240 at 10 fps: 24,300 bytes per 2 s segment, 12,150 bytes/s.
        NeededCase{"OneCameraOneHour", 1, 24300, {{"dev1", "s0", 30, 2000, 24300, 0}}, 43740000},
        // The two cameras of a full disk: an hour of both streams, not six of the largest oldest file.
        NeededCase{"TwoCamerasTwoHours",
                   2,
                   24576,
                   {{"dev1", "s0", 20, 2000, 24576, 1}, {"dev2", "s0", 20, 2000, 24576, 3}},
                   2u * 12288u * 3600u * 2u},
        // Ten-second segments of two streams of one source, 1 Mbit/s and 0.5 Mbit/s.
        NeededCase{"TwoStreamsOfOneSourceTenSecondSegments",
                   3,
                   0,
                   {{"dev1", "main", 6, 10000, 1250000, 0}, {"dev1", "sub", 6, 10000, 625000, 0}},
                   187500u * 3600u * 3u},
        // Segments of unequal length weigh by their duration: 3 files of 6 s and 3 of 2 s, 8 bytes per second.
        NeededCase{"UnequalDurations", 1, 0, {{"dev1", "s0", 3, 6000, 48, 0}, {"dev1", "s0", 3, 2000, 16, 60}}, 28800},
        // A rate lower than the old figure keeps the old figure.
        NeededCase{"SlowStreamKeepsSixOfTheLargestPerHour", 2, 52428800, {{"dev1", "s0", 10, 6000, 60, 0}}, 629145600},
        NeededCase{"NothingRecordedKeepsSixOfTheLargestPerHour", 2, 1000, {}, 12000},
        // A stream whose newest segment ended more than an hour ago is not being recorded.
        NeededCase{"StreamNotRecordedForAnHourIsLeftOut",
                   1,
                   0,
                   {{"dev1", "s0", 10, 2000, 2000, 0}, {"dev2", "s0", 10, 2000, 1000000, 3601}},
                   3600000},
        // Only the last ten minutes of a stream count: a burst of big files before them does not.
        NeededCase{"OnlyTheLastTenMinutesOfAStreamCount",
                   1,
                   0,
                   {{"dev1", "s0", 300, 2000, 2000, 0}, {"dev1", "s0", 10, 2000, 1000000, 601}},
                   3600000},
        // A row whose file is gone carries no rate.
        NeededCase{"RowsWithoutFilesAreLeftOut", 1, 0, {{"dev1", "s0", 5, 2000, 2000, 0}, {"dev2", "s0", 5, 2000, 0, 0}},
                   3600000},
        NeededCase{"NoReserveNeedsNothing", 0, 52428800, {{"dev1", "s0", 10, 2000, 24300, 0}}, 0}),
    [](const ::testing::TestParamInfo<NeededCase>& info) { return std::string(info.param.name); });

TEST_P(VideoCleanerTaskTest, FreeSpaceStepAimsAtTheReserveHoursOfEveryRecordedStream)
{
    // Two cameras in 2 s segments of 24,576 bytes (12 KiB/s each) for the last minute; the oldest are small.
    std::vector<Stored> stored;
    for (int i = 0; i < 4; ++i) {
        stored.push_back(store("radar-old", "s1", fixedNow().addSecs(-86000 + i * 6), 100));
    }
    for (int i = 30; i > 0; --i) {
        stored.push_back(store("radar-a", "s1", fixedNow().addSecs(-2 * i), 24576, 2000));
        stored.push_back(store("radar-b", "s1", fixedNow().addSecs(-2 * i), 24576, 2000));
    }
    const std::uint64_t needed = 2u * 12288u * 3600u * 2u;
    auto freeBytes = [&]() -> std::uint64_t {
        return std::filesystem::exists(stored[1].path()) ? 1000 : needed;
    };

    task(30 * 24h, 2h, freeBytes)->run(*session);

    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up video for: " + std::to_string(needed / 1048576)
                                                      + " MiB free space"))
        << log.dump();
    // The two oldest went, the newest stayed.
    EXPECT_FALSE(std::filesystem::exists(stored[0].path()));
    EXPECT_FALSE(std::filesystem::exists(stored[1].path()));
    EXPECT_TRUE(std::filesystem::exists(stored[2].path()));
    EXPECT_EQ(rowNames().size(), stored.size() - 2);
}

TEST_P(VideoCleanerTaskTest, AgeStepKeepsWhatEndsAtTheCutoffAndClipsPerSource)
{
    const QDateTime cutoff = fixedNow().addDays(-1);
    // Ends 6 s before the cutoff, ends at the cutoff, ends after it; a second source with an old segment.
    const auto old = store("radar-a", "s1", cutoff.addSecs(-12));
    const auto edge = store("radar-a", "s2", cutoff.addSecs(-6));
    const auto fresh = store("radar-a", "s1", cutoff);
    const auto otherOld = store("radar-b", "s1", cutoff.addSecs(-60));
    const auto a = *tables().deviceSourcesTable()->ensureSourceId("radar-a");
    const auto b = *tables().deviceSourcesTable()->ensureSourceId("radar-b");
    const auto c = *tables().deviceSourcesTable()->ensureSourceId("radar-c");
    const auto segments = tables().segmentsTable();
    segments->openSegment(Type::VIDEO, a, cutoff.addDays(-2));
    segments->openSegment(Type::VIDEO, b, cutoff.addDays(-2));
    segments->openSegment(Type::VIDEO, c, cutoff.addDays(-2));

    task(24h, 0h, []() { return 1u << 30; })->run(*session);

    EXPECT_EQ(rowNames(), (std::set<std::string>{edge.segment.name, fresh.segment.name}));
    EXPECT_FALSE(std::filesystem::exists(old.path()));
    EXPECT_FALSE(std::filesystem::exists(otherOld.path()));
    EXPECT_TRUE(std::filesystem::exists(edge.path()));
    EXPECT_TRUE(std::filesystem::exists(fresh.path()));
    EXPECT_TRUE(std::filesystem::is_directory(otherOld.path().parent_path()));
    // Each source clipped to its own latest removed end; a source without removed video untouched.
    const auto intervalsA = videoIntervals("radar-a");
    ASSERT_EQ(intervalsA.size(), 1u);
    EXPECT_EQ(intervalsA[0].begin.toUTC(), cutoff.addSecs(-6));
    const auto intervalsB = videoIntervals("radar-b");
    ASSERT_EQ(intervalsB.size(), 1u);
    EXPECT_EQ(intervalsB[0].begin.toUTC(), cutoff.addSecs(-54));
    const auto intervalsC = videoIntervals("radar-c");
    ASSERT_EQ(intervalsC.size(), 1u);
    EXPECT_EQ(intervalsC[0].begin.toUTC(), cutoff.addDays(-2));

    const auto info = log.messages(SeverityLevel::INFO);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up video until: 2024-03-30T12:00:00Z")) << log.dump();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(), "Finish clean up video");
    // A reserve of 0 needs no space.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Clean up video for: "), 0) << log.dump();
}

TEST_P(VideoCleanerTaskTest, UndeletableFileKeepsItsRowAndTheRunGoesOn)
{
    const QDateTime cutoff = fixedNow().addDays(-1);
    const auto first = store("radar-a", "s1", cutoff.addSecs(-30));
    const auto blocked = store("radar-a", "s1", cutoff.addSecs(-24));
    const auto last = store("radar-a", "s1", cutoff.addSecs(-18));
    std::filesystem::remove(blocked.path());
    std::filesystem::create_directories(blocked.path() / "inner");

    task(24h, 0h, []() { return 1u << 30; })->run(*session);

    EXPECT_EQ(rowNames(), std::set<std::string>{blocked.segment.name});
    EXPECT_FALSE(std::filesystem::exists(first.path()));
    EXPECT_FALSE(std::filesystem::exists(last.path()));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Remove " + blocked.path().string() + " error: "), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up video")) << log.dump();

    // Once the file can go, the next run takes it and its row.
    std::filesystem::remove_all(blocked.path());
    task(24h, 0h, []() { return 1u << 30; })->run(*session);
    EXPECT_TRUE(rowNames().empty());
}

TEST_P(VideoCleanerTaskTest, AgeStepOverSeveralChunksDeletesOnlyTheRowsWhoseFilesAreGone)
{
    // More old segments than one delete statement takes on SQLite; files that cannot go at the chunk edges,
    // files already missing among them.
    const QDateTime cutoff = fixedNow().addDays(-1);
    const std::set<int> undeletable{0, 499, 500, 1000};
    const std::set<int> missing{1, 501};
    std::vector<Stored> stored;
    for (int i = 0; i <= 1000; ++i) {
        stored.push_back(store("radar-a", i % 2 == 0 ? "s1" : "s2", cutoff.addSecs(-7200 + i * 6)));
        if (undeletable.count(i) == 1) {
            std::filesystem::remove(stored.back().path());
            std::filesystem::create_directories(stored.back().path() / "inner");
        } else if (missing.count(i) == 1) {
            std::filesystem::remove(stored.back().path());
        }
    }

    task(24h, 0h, []() { return 1u << 30; })->run(*session);

    std::set<std::string> kept;
    for (const int i : undeletable) {
        kept.insert(stored[static_cast<std::size_t>(i)].segment.name);
    }
    EXPECT_EQ(rowNames(), kept);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(std::filesystem::exists(stored[i].path()), undeletable.count(static_cast<int>(i)) == 1) << i;
    }
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up video")) << log.dump();
}

TEST_P(VideoCleanerTaskTest, FreeSpaceStepRemovesTheOldestUntilTheReserveIsFree)
{
    // Nothing is old enough for the age step; the largest of the oldest is 50 MiB.
    std::vector<Stored> stored;
    stored.push_back(store("radar-b", "s1", fixedNow().addSecs(-3600), 52428800));
    stored.push_back(store("radar-a", "s1", fixedNow().addSecs(-3000)));
    stored.push_back(store("radar-a", "s2", fixedNow().addSecs(-2400)));
    stored.push_back(store("radar-b", "s1", fixedNow().addSecs(-1800)));
    const auto a = *tables().deviceSourcesTable()->ensureSourceId("radar-a");
    tables().segmentsTable()->openSegment(Type::VIDEO, a, fixedNow().addDays(-1));
    const std::uint64_t needed = 629145600;
    // Enough space once the three oldest files are gone.
    auto freeBytes = [&]() -> std::uint64_t {
        int gone = 0;
        for (const auto& s : stored) {
            gone += std::filesystem::exists(s.path()) ? 0 : 1;
        }
        return gone >= 3 ? needed : 1000;
    };

    task(30 * 24h, 2h, freeBytes)->run(*session);

    EXPECT_EQ(rowNames(), std::set<std::string>{stored[3].segment.name});
    EXPECT_FALSE(std::filesystem::exists(stored[2].path()));
    EXPECT_TRUE(std::filesystem::exists(stored[3].path()));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Segment size 52428800")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Free space size 1000")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up video for: 600 MiB free space")) << log.dump();
    EXPECT_EQ(log.messages(SeverityLevel::INFO).back(), "Finish clean up video");
    const auto intervals = videoIntervals("radar-a");
    ASSERT_EQ(intervals.size(), 1u);
    EXPECT_EQ(intervals[0].begin.toUTC(), fixedNow().addSecs(-2394));
}

TEST_P(VideoCleanerTaskTest, EqualBeginsAtABatchEdgeDeleteExactlyTheRowsWhoseFilesWent)
{
    // One lone segment, then 250 starts with a segment of each of two streams: the first batch of 500
    // ends inside the last pair.
    std::vector<Stored> stored;
    const QDateTime start = fixedNow().addSecs(-7200);
    stored.push_back(store("radar-a", "s3", start.addSecs(-6)));
    for (int i = 0; i < 250; ++i) {
        stored.push_back(store("radar-a", "s1", start.addSecs(i * 6)));
        stored.push_back(store("radar-a", "s2", start.addSecs(i * 6)));
    }
    std::size_t goneCount = 0;
    auto freeBytes = [&]() -> std::uint64_t {
        goneCount = 0;
        for (const auto& s : stored) {
            goneCount += std::filesystem::exists(s.path()) ? 0 : 1;
        }
        // The space is reached with the first batch gone: one file of the last pair stays.
        return goneCount >= 500 ? 1u << 30 : 0;
    };

    task(30 * 24h, 1h, freeBytes)->run(*session);

    const auto rows = rowNames();
    EXPECT_EQ(goneCount, 500u);
    ASSERT_EQ(rows.size(), 1u);
    for (const auto& s : stored) {
        EXPECT_EQ(rows.count(s.segment.name) == 1, std::filesystem::exists(s.path())) << s.segment.name;
    }
}

TEST_P(VideoCleanerTaskTest, MissingFilesOfTheOldestGiveNoNeededSpace)
{
    const auto s = store("radar-a", "s1", fixedNow().addSecs(-600));
    std::filesystem::remove(s.path());
    task(30 * 24h, 2h, []() { return 0u; })->run(*session);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Segment size 0")) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Clean up video for: "), 0) << log.dump();
    EXPECT_EQ(rowNames().size(), 1u);
}

TEST_P(VideoCleanerTaskTest, SourceWithoutAnIdIsNotClipped)
{
    const QDateTime cutoff = fixedNow().addDays(-1);
    const auto kept = store("radar-a", "s1", cutoff.addSecs(-60));
    const auto lostSegment = store("radar-lost", "s1", cutoff.addSecs(-60));
    const auto a = *tables().deviceSourcesTable()->ensureSourceId("radar-a");
    const auto lost = *tables().deviceSourcesTable()->ensureSourceId("radar-lost");
    tables().segmentsTable()->openSegment(Type::VIDEO, a, cutoff.addDays(-2));
    tables().segmentsTable()->openSegment(Type::VIDEO, lost, cutoff.addDays(-2));

    LosingSession losing(*session, "radar-lost");
    task(24h, 0h, []() { return 1u << 30; })->run(losing);

    EXPECT_TRUE(rowNames().empty());
    EXPECT_FALSE(std::filesystem::exists(lostSegment.path()));
    EXPECT_EQ(videoIntervals("radar-a").at(0).begin.toUTC(), cutoff.addSecs(-54));
    EXPECT_EQ(videoIntervals("radar-lost").at(0).begin.toUTC(), cutoff.addDays(-2));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "No source id for radar-lost"), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up video")) << log.dump();
}

// A reserve larger than the whole file system is still the rule (the archive yields its older segments to it), and
// an operator is told so: once, and again only when the figures change, at most once an hour.
TEST_P(VideoCleanerTaskTest, AReserveLargerThanTheFileSystemIsAWarningRepeatedOnlyWhenItsFiguresChangeHourly)
{
    testsupport::SmallDisk disk(FileNames::hlsCachePath(), 4u << 20);
    SKIP_WITHOUT_DISK(disk)
    QDateTime now = fixedNow();
    const auto task = realTask(1h, now);
    const std::string warning = "is larger than the file system of the HLS folder";
    // 24 KiB every 2 s: an hour is 42 MiB.
    recordMinute("radar-a", now, 24576);
    task->run(*session);
    ASSERT_EQ(log.count(SeverityLevel::WARNING, warning), 1) << log.dump();
    const std::string first = log.messages(SeverityLevel::WARNING).front();
    EXPECT_NE(first.find("video_store_reserve of 1 h needs 42 MiB free"), std::string::npos) << first;
    EXPECT_NE(first.find("(4 MiB)"), std::string::npos) << first;
    // The rule holds: every segment went for it.
    EXPECT_TRUE(rowNames().empty());
    // Its own case: not told again as a clean-up that ended short of its aim.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "ended short"), 0) << log.dump();

    struct Step
    {
        std::chrono::minutes later;
        std::size_t bytes;
        int warnings;
    };
    for (const Step& step : {Step{10min, 24576, 1},   // the same figures
                             Step{130min, 24576, 1},  // the same figures, hours later
                             Step{10min, 49152, 2},   // new figures, more than an hour after the last record
                             Step{10min, 73728, 2}}) { // new figures within the hour
        now = now.addSecs(std::chrono::duration_cast<std::chrono::seconds>(step.later).count());
        recordMinute("radar-a", now, step.bytes);
        task->run(*session);
        EXPECT_EQ(log.count(SeverityLevel::WARNING, warning), step.warnings) << log.dump();
    }
    EXPECT_NE(log.messages(SeverityLevel::WARNING).back().find("needs 84 MiB free"), std::string::npos) << log.dump();
}

// Other files hold the disk: the clean-up deletes what it can and then says it ended short of its aim, with what it
// reached, what the archive still holds and what the other files hold.
TEST_P(VideoCleanerTaskTest, ACleanUpThatEndsShortOfItsAimIsAWarningRepeatedOnlyWhenItsFiguresChangeHourly)
{
    testsupport::SmallDisk disk(FileNames::hlsCachePath(), 8u << 20);
    SKIP_WITHOUT_DISK(disk)
    QDateTime now = fixedNow();
    const auto task = realTask(1h, now);
    const std::string warning = "ended short";
    // 600 bytes a second: an hour is 2 MiB, within the disk, but the foreign file leaves about 1 MiB.
    recordMinute("radar-a", now, 1200);
    const auto foreign = disk.folder / "foreign.bin";
    disk.fillUntilFree(foreign, 1u << 20);
    task->run(*session);

    EXPECT_TRUE(rowNames().empty());
    ASSERT_EQ(log.count(SeverityLevel::WARNING, warning), 1) << log.dump();
    const std::string first = log.messages(SeverityLevel::WARNING).front();
    EXPECT_EQ(first.rfind("Clean up video for 2 MiB free space ended short: 1 MiB free, the archive holds 0 KiB in 0 "
                          "segments, and other files hold ",
                          0),
              0u)
        << first;
    EXPECT_NE(first.find(" of the file system's 8 MiB"), std::string::npos) << first;
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "is larger than the file system"), 0) << log.dump();

    struct Step
    {
        std::chrono::minutes later;
        std::uint64_t freeBytes;
        int warnings;
    };
    for (const Step& step : {Step{10min, 1u << 20, 1},    // the same figures
                             Step{130min, 1u << 20, 1},   // the same figures, hours later
                             Step{10min, 512u << 10, 2},  // new figures, more than an hour after the last record
                             Step{10min, 256u << 10, 2}}) { // new figures within the hour
        now = now.addSecs(std::chrono::duration_cast<std::chrono::seconds>(step.later).count());
        std::filesystem::remove(foreign);
        recordMinute("radar-a", now, 1200);
        disk.fillUntilFree(foreign, step.freeBytes);
        task->run(*session);
        EXPECT_EQ(log.count(SeverityLevel::WARNING, warning), step.warnings) << log.dump();
    }
    EXPECT_NE(log.messages(SeverityLevel::WARNING).back().find(" KiB free, "), std::string::npos) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Dialects, VideoCleanerTaskTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace video_cleaner_task_test
