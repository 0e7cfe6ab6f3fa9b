/*
 * Tests how previews are stored, looked up by a list of tracks, and removed, on both dialects. The
 * fixture builds the track tables and views through one TrackTablesProvider and registers three
 * identities for previews to refer to. Tests that need to know which statements were prepared, or
 * that refuse the lock, build a second provider on a RecordingDatabase around the same connection,
 * so both see the same rows.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "TrackTablesProvider.h"

#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace qel::archive::dao::tests {
namespace preview_table_test {

using appkit::logger::SeverityLevel;
using Preview = PreviewTable::Preview;

// Rows come back in no settled order.
std::vector<Preview> sorted(std::vector<Preview> previews)
{
    std::sort(previews.begin(), previews.end(), [](const Preview& a, const Preview& b) {
        // The bytes are the second key, so two previews of one track also get a settled order and
        // whole vectors can be compared.
        return std::tie(a.columnId, a.previewData) < std::tie(b.columnId, b.previewData);
    });
    return previews;
}

// Bytes of every value, a NUL among them, as a PNG holds them.
QByteArray image(char seed)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 256; ++i) {
        // XOR with a fixed seed only reorders the values 0 to 255, so each byte occurs once
        // whatever the seed, while different seeds give different images.
        bytes.append(static_cast<char>(i ^ seed));
    }
    return bytes;
}

class PreviewTableTest : public DialectTest
{
protected:
    void SetUp() override
    {
        DialectTest::SetUp();
        if (!db || HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(dialect(), db.get());
        ASSERT_TRUE(provider->initDataTables());
        ASSERT_TRUE(provider->initViews());
        for (const char* unique : {"t-1", "t-2", "t-3"}) {
            const auto columnId = provider->trackIds->ensureColumnIdWithTransaction({1, unique, "unit-1", "radar-1"});
            ASSERT_TRUE(columnId);
            // Filled in the order of the loop, so columnIds[0] is the track t-1.
            columnIds.push_back(*columnId);
        }
    }
    void TearDown() override
    {
        // The provider was built on the fixture's database and has to go first.
        provider.reset();
        DialectTest::TearDown();
    }

    std::unique_ptr<TrackTablesProvider> provider;
    std::vector<int> columnIds;
};

TEST_P(PreviewTableTest, EveryPreviewOfTheListedTracksComesBackWithItsTrack)
{
    // Two previews share this track, so an insert that replaced the earlier one would show.
    const Preview first{columnIds[0], image('a')};
    const Preview second{columnIds[0], image('b')};
    const Preview other{columnIds[1], image('c')};
    const Preview unlisted{columnIds[2], image('d')};
    for (const Preview& preview : {first, second, other, unlisted}) {
        provider->previews->insert(preview);
    }

    EXPECT_EQ(sorted(provider->previews->select({columnIds[0], columnIds[1]})), sorted({first, second, other}));
    EXPECT_EQ(provider->previews->select({columnIds[2]}), std::vector<Preview>{unlisted});
    EXPECT_TRUE(provider->previews->select({columnIds[2] + 100}).empty());
}

TEST_P(PreviewTableTest, EmptyListIsAnsweredWithoutAStatement)
{
    // With a row stored, an empty answer below comes from the empty list and not from an empty
    // table.
    provider->previews->insert({columnIds[0], image('a')});
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    LogCapture log;

    EXPECT_TRUE(recorded.previews->select({}).empty());

    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

TEST_P(PreviewTableTest, PreviewOfAnUnknownTrackIsRefusedAndNothingStored)
{
    // The call hands nothing back to check here, so the row count has to show the refusal.
    provider->previews->insert({columnIds[2] + 100, image('a')});
    EXPECT_EQ(rowCount("preview"), 0);
}

TEST_P(PreviewTableTest, PreviewsGoWithTheirTrack)
{
    provider->previews->insert({columnIds[0], image('a')});
    provider->previews->insert({columnIds[1], image('b')});
    {
        // The block gives the lock back before select() below, which takes it for itself.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        ASSERT_TRUE(statement->prepare("DELETE FROM " + table("track_ids") + " WHERE track_id = :id"));
        statement->bind(":id", columnIds[0]);
        ASSERT_TRUE(statement->execute());
    }
    EXPECT_EQ(rowCount("preview"), 1);
    EXPECT_EQ(provider->previews->select({columnIds[1]}).size(), 1u);
}

TEST_P(PreviewTableTest, ClearDeletesEveryRow)
{
    provider->previews->insert({columnIds[0], image('a')});
    provider->previews->insert({columnIds[1], image('b')});
    // Created after the inserts, so it sees only what is logged from clear() on.
    LogCapture log;

    provider->previews->clear();

    EXPECT_EQ(rowCount("preview"), 0);
    if (dialect() == Dialect::Sqlite) {
        // The number is the count of rows deleted, here the two inserted above. The text is
        // checked for SQLite only.
        EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted 2 previews")) << log.dump();
    }
}

TEST_P(PreviewTableTest, TrackIdIsIndexedInBothDialects)
{
    // Each dialect is asked through its own catalogue; a count of 1 means that the named index
    // exists.
    const std::string sql = dialect() == Dialect::Sqlite
        ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'preview_track_id_index'"
        : "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'qel_archive' AND indexname = 'preview_track_id_index'";
    EXPECT_EQ(queryNumber(sql), 1);
}

TEST_P(PreviewTableTest, WithoutTheLockNothingIsTouched)
{
    provider->previews->insert({columnIds[0], image('a')});
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    // Refused after both providers are built. The first one works on the fixture's database
    // directly and is not affected.
    recording.refuseLock(true);

    recorded.previews->insert({columnIds[1], image('b')});
    EXPECT_TRUE(recorded.previews->select({columnIds[0]}).empty());
    recorded.previews->clear();
    if (dialect() == Dialect::Sqlite) {
        // Creating the table on SQLite needs the lock too, and reports its absence by returning
        // false.
        EXPECT_FALSE(recorded.previews->init());
    }
    recording.refuseLock(false);

    EXPECT_TRUE(recording.preparedSql().empty());
    // The row from before the refusal is still the only one: the insert added nothing and clear()
    // removed nothing.
    EXPECT_EQ(rowCount("preview"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PreviewTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace preview_table_test
} // namespace qel::archive::dao::tests
