/*
 * Checks the playlist text generated from stored segment rows, mostly by comparing it whole. For
 * each dialect the fixture prepares the tables and a generator on top of them; a test then stores
 * rows with add() and asks for a time range with request(). The expected texts show how the start
 * offset, the target duration, the entries and the discontinuities follow from starts and
 * durations. Only rows matter here: no media file is written. The last test checks the stream's
 * address and needs no database.
 */
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/video/PlaylistGeneratorImpl.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace playlist_generator_impl_test {
namespace {

using qel::archive::core::PlaylistSettings;
using qel::archive::hls::Segment;
using qel::archive::video::PlaylistGeneratorImpl;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::Dialect;

const QDateTime T0(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
// What a range without rows gives: no entries and a target duration of 0, but still a closed
// playlist.
const std::string emptyPlaylist =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=0\n#EXT-X-TARGETDURATION:0\n#EXT-X-ENDLIST\n";
// Matches the host, port and default ids of request(); entries of another device or stream would
// need another prefix.
const std::string prefix = "http://192.0.2.1:8080/hls/dev1/s0/";

Segment segment(int second, std::int64_t duration)
{
    const QDateTime start = T0.addSecs(second);
    // The day is fixed text and only the time follows the start, so second should stay within T0's
    // day: 10 gives "2024-05-01/10:00:10.ts".
    return Segment{start, duration, "2024-05-01/" + start.toString("HH:mm:ss").toStdString() + ".ts"};
}

PlaylistSettings request(const QDateTime& begin, const QDateTime& end, const QString& deviceId = "dev1",
                         const QString& streamId = "s0")
{
    return PlaylistSettings{"192.0.2.1", 8080, deviceId, streamId, begin, end};
}

class PlaylistGeneratorImplTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        db = database->open("DB for playlists", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (GetParam() == Dialect::Postgres) {
            // Clears what an earlier run left, since stray rows would show up in the expected
            // texts; init then creates the schema again.
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        provider = std::make_unique<VideoTablesProvider>(GetParam(), db.get());
        ASSERT_TRUE(provider->initDataTables());
        // Built last because it keeps to the provider's raw pointer; TearDown() takes everything
        // down in the reverse order.
        generator = std::make_unique<PlaylistGeneratorImpl>(provider.get());
    }

    void TearDown() override
    {
        generator.reset();
        provider.reset();
        db.reset();
        database.reset();
    }

    void add(const QString& deviceId, const QString& streamId, const Segment& stored)
    {
        // Creates the source on first use and finds it afterwards, so rows of one device share a
        // source. A failed ASSERT in here ends only add(), not the calling test.
        const auto sourceId = provider->deviceSourcesTable()->ensureSourceId(deviceId);
        ASSERT_TRUE(sourceId);
        ASSERT_TRUE(provider->hlsSegmentsTable()->addSegment(*sourceId, streamId, stored));
    }

    std::string hlsTable() const
    {
        // Only the Postgres tables sit in a schema of their own, so direct SQL needs the name for
        // the dialect.
        return GetParam() == Dialect::Postgres ? "qel_archive.hls_segments" : "hls_segments";
    }

    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
    std::unique_ptr<PlaylistGeneratorImpl> generator;
};

TEST_P(PlaylistGeneratorImplTest, SourceWithoutRecordingsGivesTheEmptyPlaylist)
{
    ASSERT_TRUE(provider->deviceSourcesTable()->ensureSourceId("dev1"));
    // The source has a recording in the requested range, but of another stream, so the empty
    // result comes from the stream filter.
    add("dev1", "s1", segment(0, 10000));
    EXPECT_EQ(generator->generate(request(T0, T0.addSecs(60))), emptyPlaylist);
}

TEST_P(PlaylistGeneratorImplTest, UnknownDeviceGivesTheEmptyPlaylistAndCreatesNoSource)
{
    add("dev1", "s0", segment(0, 10000));
    EXPECT_EQ(generator->generate(request(T0, T0.addSecs(60), "dev2")), emptyPlaylist);
    // The id carries a quote and an SQL command. Taken as plain text it is just one more unknown
    // device, and the last check below shows that the sources can still be read.
    EXPECT_EQ(generator->generate(request(T0, T0.addSecs(60), "x'); DROP TABLE sources; --")), emptyPlaylist);
    // generate() looks the device up without adding it, unlike add().
    EXPECT_FALSE(provider->deviceSourcesTable()->findSourceId("dev2"));
    EXPECT_FALSE(provider->deviceSourcesTable()->findSourceId("x'); DROP TABLE sources; --"));
    EXPECT_TRUE(provider->deviceSourcesTable()->findSourceId("dev1"));
}

TEST_P(PlaylistGeneratorImplTest, OneSegmentHoldingBeginGivesItsOffset)
{
    add("dev1", "s0", segment(0, 10040));
    // The range begins 4500 ms into the segment, hence 4.5. The target duration is rounded up to
    // whole seconds, 10.04 to 11, while the entry keeps its milliseconds without trailing zeros.
    EXPECT_EQ(generator->generate(request(T0.addMSecs(4500), T0.addSecs(60))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=4.5\n#EXT-X-TARGETDURATION:11\n"
              "#EXTINF:10.04,\n"
                  + prefix + "2024-05-01/10:00:00.ts\n#EXT-X-ENDLIST\n");
}

TEST_P(PlaylistGeneratorImplTest, SeveralSegmentsOfTheStreamInStartOrderWithStoredDurations)
{
    // Stored out of order on purpose: 20, 0, 10.
    add("dev1", "s0", segment(20, 9960));
    add("dev1", "s0", segment(0, 10000));
    add("dev1", "s0", segment(10, 10001));
    // Starts exactly at the end of the requested range and is absent from the result, so the end
    // is exclusive.
    add("dev1", "s0", segment(60, 1000));
    add("dev1", "s1", segment(10, 5000));
    add("dev2", "s0", segment(10, 5000));
    // The duration column counts, not the stored end.
    ASSERT_TRUE(db->createStatement()->execute(
        "UPDATE " + hlsTable() + " SET segment_end = segment_begin WHERE segment_duration = 9960"));
    // The longest row, 10001 ms, sets the target duration to 11. That row runs 1 ms past the start
    // of the next, and such an overlap brings no discontinuity.
    EXPECT_EQ(generator->generate(request(T0.addSecs(2), T0.addSecs(60))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=2\n#EXT-X-TARGETDURATION:11\n"
              "#EXTINF:10,\n"
                  + prefix + "2024-05-01/10:00:00.ts\n#EXTINF:10.001,\n" + prefix
                  + "2024-05-01/10:00:10.ts\n#EXTINF:9.96,\n" + prefix + "2024-05-01/10:00:20.ts\n#EXT-X-ENDLIST\n");
}

TEST_P(PlaylistGeneratorImplTest, SegmentsWithEqualStartsComeInTableOrderWithTheOffsetOfTheFirst)
{
    add("dev1", "s0", Segment{T0, 3000, "a.ts"});
    add("dev1", "s0", Segment{T0, 4000, "b.ts"});
    const auto sourceId = provider->deviceSourcesTable()->findSourceId("dev1");
    ASSERT_TRUE(sourceId);
    // The order of rows with equal starts is taken from the table itself, so the test does not
    // depend on which of them the database returns first.
    const auto selected =
        provider->hlsSegmentsTable()->selectSegments(T0.addMSecs(1500), T0.addSecs(60), *sourceId, "s0");
    ASSERT_EQ(selected.size(), 2u);
    std::string entries;
    for (const auto& s : selected) {
        entries += "#EXTINF:" + std::string(s.duration == 3000 ? "3" : "4") + ",\n" + prefix + s.name + "\n";
    }
    // The offset counts from the shared start, 1500 ms giving 1.5. A longest duration of exactly
    // 4000 ms gives 4, so whole seconds are not rounded up further.
    EXPECT_EQ(generator->generate(request(T0.addMSecs(1500), T0.addSecs(60))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=1.5\n#EXT-X-TARGETDURATION:4\n" + entries
                  + "#EXT-X-ENDLIST\n");
}

TEST_P(PlaylistGeneratorImplTest, BeginBeforeTheFirstSegmentStartsAtItsBeginning)
{
    add("dev1", "s0", segment(30, 2500));
    // The range begins 30 s before the segment, yet the offset is 0 rather than negative; 2500 ms
    // rounds up to a target duration of 3.
    EXPECT_EQ(generator->generate(request(T0, T0.addSecs(60))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=0\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.5,\n"
                  + prefix + "2024-05-01/10:00:30.ts\n#EXT-X-ENDLIST\n");
}

TEST_P(PlaylistGeneratorImplTest, AnotherRecorderRunAndAGapEachStartAnewAfterADiscontinuity)
{
    auto restarted = segment(2, 1000);
    // This segment starts at 2 s, just where the one before it ends, so only the flag can cause
    // the break.
    restarted.discontinuity = true;
    add("dev1", "s0", segment(0, 1000));
    add("dev1", "s0", segment(1, 1000));
    add("dev1", "s0", restarted);
    // Here it is the other way round: no flag, but the segment before ends at 3 s and this one
    // starts at 5 s.
    add("dev1", "s0", segment(5, 1000));
    EXPECT_EQ(generator->generate(request(T0, T0.addSecs(60))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=0\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + prefix
                  + "2024-05-01/10:00:00.ts\n#EXTINF:1,\n" + prefix
                  + "2024-05-01/10:00:01.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\n" + prefix
                  + "2024-05-01/10:00:02.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\n" + prefix
                  + "2024-05-01/10:00:05.ts\n#EXT-X-ENDLIST\n");
    // A playlist that begins at the run's first segment has nothing before it to break from.
    EXPECT_EQ(generator->generate(request(T0.addMSecs(2500), T0.addSecs(3))),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=0.5\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + prefix
                  + "2024-05-01/10:00:02.ts\n#EXT-X-ENDLIST\n");
}

TEST_P(PlaylistGeneratorImplTest, RangeWithoutRecordingGivesTheEmptyPlaylist)
{
    add("dev1", "s0", segment(0, 10000));
    EXPECT_EQ(generator->generate(request(T0.addSecs(120), T0.addSecs(180))), emptyPlaylist);
    // A range whose end lies before its begin is answered like an empty one, not as an error.
    EXPECT_EQ(generator->generate(request(T0.addSecs(60), T0)), emptyPlaylist);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PlaylistGeneratorImplTest, testsupport::bothDialects(), testsupport::dialectName);

TEST(PlaylistUrl, IsTheStreamFolderUnderHlsOfTheRequestedHostAndPort)
{
    // No slash at the end: the entries add one before the segment's name, as in prefix above.
    EXPECT_EQ(PlaylistGeneratorImpl::createUrl(request(T0, T0)).toStdString(), "http://192.0.2.1:8080/hls/dev1/s0");
    auto named = request(T0, T0, "radar-1", "3");
    named.host = "archive.example";
    // The port is written out even when it is the default one for HTTP.
    named.port = 80;
    EXPECT_EQ(PlaylistGeneratorImpl::createUrl(named).toStdString(), "http://archive.example:80/hls/radar-1/3");
}

} // namespace
} // namespace playlist_generator_impl_test
