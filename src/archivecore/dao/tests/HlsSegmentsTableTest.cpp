/*
 * Checks how HLS segments are stored, selected by time range, chosen for removal and deleted, in
 * both SQL dialects. Segments are placed by milliseconds relative to T0 and compared as text, so
 * one failed comparison shows start, duration and name together. Removal is tested along two paths
 * that must agree: select rows and delete them by row id, or let the table delete by age or count
 * itself. Where transactions, statements or refusals matter, a second table object works through a
 * RecordingDatabase around the same connection, while the fixture's own tables set up the rows and
 * read the result. The last tests rebuild the table by hand to check what init does with an old
 * layout and with no table.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A namespace of its own, so that the names below stay apart from other files of a unity batch.
namespace qel::archive::dao::tests::hlssegmentstable {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::hls::CameraVideoSegment;
using qel::archive::hls::Segment;

// Negative values give times before T0, as the range cases need for segments that begin before the
// range.
QDateTime at(long long milliseconds)
{
    return T0.addMSecs(milliseconds);
}

// A segment as one comparable text: start, duration and file name.
std::string text(const Segment& segment)
{
    // The discontinuity flag is left out of the text, so tests that care about it must check it
    // separately. Milliseconds are kept because several cases differ by just one.
    return segment.start.toString(Qt::ISODateWithMs).toStdString() + " " + std::to_string(segment.duration) + " "
        + segment.name;
}

std::vector<std::string> texts(const std::vector<Segment>& segments)
{
    std::vector<std::string> all;
    for (const auto& segment : segments) {
        all.push_back(text(segment));
    }
    return all;
}

// Leaves the discontinuity flag at its default; tests that need it set build the Segment directly.
Segment segment(long long start, long long duration, const std::string& name)
{
    return Segment{at(start), duration, name};
}

// --- Range select over [from, to) with from = T0 and to = T0 + 60 s.

struct RangeCase
{
    const char* name;
    long long start; // milliseconds after from
    long long duration;
    bool returned;
};

// GoogleTest calls this to show the parameter of a failed test by its name.
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The range begins at offset 0, so a case's start can be read directly against 0 and this value.
constexpr long long to = 60000;

class HlsRangeTest : public WithSource<DialectCaseTest<RangeCase>>
{
};

// A segment is expected when it starts before the range's end and either starts at or after its
// begin or ends at or after it. The end of a segment counts as inside: one of 6000 ms starting at
// -6000 ends at 0 and is returned, one starting at -6001 ends at -1 and is not.
TEST_P(HlsRangeTest, ReturnsSegmentsStartingInTheRangeOrContainingItsBegin)
{
    const auto& c = testCase();
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    const Segment stored = segment(c.start, c.duration, "2024-03-05/10-00-00.ts");
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", stored));
    // The same segment of another stream and of another source is never returned.
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-2", stored));
    ASSERT_TRUE(tables.hls->addSegment(*other, "stream-1", stored));

    const auto found = tables.hls->selectSegments(at(0), at(to), sourceId, "stream-1");

    if (c.returned) {
        // Comparing the whole list also fails if the copy of the other stream or the other source
        // slips in, since all three have the same text.
        EXPECT_EQ(texts(found), std::vector<std::string>{text(stored)});
    } else {
        EXPECT_TRUE(found.empty());
    }
}

// The cases sit one millisecond either side of each edge: a start of 59999 is still in the range,
// 60000 is not. A segment of zero duration at 0 is returned because its start alone puts it in the
// range.
INSTANTIATE_TEST_SUITE_P(Edges, HlsRangeTest,
                         ::testing::Combine(bothDialects(),
                                            ::testing::Values(RangeCase{"EndingJustBeforeFrom", -6001, 6000, false},
                                                              RangeCase{"EndingAtFrom", -6000, 6000, true},
                                                              RangeCase{"ContainingFrom", -3000, 6000, true},
                                                              RangeCase{"StartingAtFrom", 0, 6000, true},
                                                              RangeCase{"ZeroDurationAtFrom", 0, 0, true},
                                                              RangeCase{"Inside", 20000, 6000, true},
                                                              RangeCase{"StartingJustBeforeTo", to - 1, 6000, true},
                                                              RangeCase{"StartingAtTo", to, 6000, false},
                                                              RangeCase{"AfterTo", to + 1000, 6000, false})),
                         dialectCaseName<RangeCase>);

// --- Retention: what is selected is what is deleted.

enum class Policy
{
    // Selects segments that end strictly before the cut-off; the start plays no part in the
    // choice.
    Age,
    // Selects up to that many segments with the earliest starts, across all sources and streams.
    Count,
};

struct RetentionCase
{
    const char* name;
    Policy policy;
    // The cut-off in milliseconds after T0, or the count.
    long long limit;
    // Indexes into retentionRows of the segments selected, earliest start first.
    std::vector<int> selected;
};

void PrintTo(const RetentionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The starts are all different, so the expected order has no ties. Two sources and three streams
// are mixed in to show that retention does not stop at one of them.
struct RetentionRow
{
    bool otherSource;
    const char* stream;
    long long start;
    long long duration;
    const char* name;
};

// Stored in this order, which is not the order of their starts.
const std::vector<RetentionRow> retentionRows = {
    {false, "stream-1", 12000, 6000, "a/3.ts"}, // ends at 18000
    {false, "stream-1", 0, 6000, "a/1.ts"},     // ends at 6000
    {true, "stream-9", 6000, 6000, "b/2.ts"},   // ends at 12000
    {false, "stream-2", 18000, 6000, "c/4.ts"}, // ends at 24000
    {false, "stream-1", 24000, 6000, "a/5.ts"}, // ends at 30000
};

class HlsRetentionTest : public WithSource<DialectCaseTest<RetentionCase>>
{
protected:
    void SetUp() override
    {
        WithSource<DialectCaseTest<RetentionCase>>::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one must look
        // for itself before it uses the tables.
        if (!db || HasFatalFailure()) {
            return;
        }
        const auto other = tables.sources->ensureSourceId("radar-2");
        ASSERT_TRUE(other);
        for (const auto& row : retentionRows) {
            ASSERT_TRUE(tables.hls->addSegment(row.otherSource ? *other : sourceId, row.stream,
                                              segment(row.start, row.duration, row.name)));
        }
    }

    // Only reads, so a test can call it and still find all five rows in place. The count policy
    // takes an int, hence the cast from the shared limit field.
    std::vector<CameraVideoSegment> select()
    {
        const auto& c = testCase();
        return c.policy == Policy::Age ? tables.hls->selectSegmentsToRemoveUntil(at(c.limit))
                                       : tables.hls->selectSegmentsToRemoveLast(static_cast<int>(c.limit));
    }

    // The file names of every row left, in start order.
    std::vector<std::string> remaining()
    {
        // The limit of 1000 is far above the five rows stored, so this count selection lists the
        // entire table without removing anything.
        std::vector<std::string> names;
        for (const auto& row : tables.hls->selectSegmentsToRemoveLast(1000)) {
            names.push_back(row.segment.name);
        }
        return names;
    }

    // Works out the expected rest from the case alone, without asking the store. For CountTwo the
    // selected indexes are 1 and 2, which leaves rows 0, 3 and 4, so the names are a/3.ts, c/4.ts
    // and a/5.ts.
    std::vector<std::string> remainingAfterSelection() const
    {
        std::vector<const RetentionRow*> rows;
        for (std::size_t i = 0; i < retentionRows.size(); ++i) {
            const auto& selected = testCase().selected;
            if (std::find(selected.begin(), selected.end(), static_cast<int>(i)) == selected.end()) {
                rows.push_back(&retentionRows[i]);
            }
        }
        // The rows were collected in insertion order, while remaining() returns them by start;
        // without this sort the two lists could differ although the same rows are left.
        std::sort(rows.begin(), rows.end(),
                  [](const RetentionRow* left, const RetentionRow* right) { return left->start < right->start; });
        std::vector<std::string> names;
        for (const auto* row : rows) {
            names.push_back(row->name);
        }
        return names;
    }
};

TEST_P(HlsRetentionTest, SelectsEachSegmentWithItsSourceTextStreamAndRow)
{
    const auto& c = testCase();
    const auto found = select();

    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(found.size(), c.selected.size());
    std::set<long long> rowIds;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& expected = retentionRows[static_cast<std::size_t>(c.selected[i])];
        EXPECT_EQ(text(found[i].segment), text(segment(expected.start, expected.duration, expected.name)));
        // The selection gives the source as its text, not as the number under which the segment
        // was stored.
        EXPECT_EQ(found[i].deviceId.toStdString(), expected.otherSource ? "radar-2" : "radar-1");
        EXPECT_EQ(found[i].streamId.toStdString(), expected.stream);
        // The set drops repeated ids, so its size falls below the number of rows if two rows share
        // one.
        rowIds.insert(found[i].rowId);
    }
    EXPECT_EQ(rowIds.size(), found.size()) << "every row has an id of its own";
}

// Includes the cases that select nothing, where removeSegments gets an empty list and must still
// report success.
TEST_P(HlsRetentionTest, DeletingTheSelectedRowIdsRemovesExactlyThoseRows)
{
    std::vector<long long> rowIds;
    for (const auto& found : select()) {
        rowIds.push_back(found.rowId);
    }

    EXPECT_TRUE(tables.hls->removeSegments(rowIds));

    EXPECT_EQ(remaining(), remainingAfterSelection());
}

// These deletes give no result to check here, so only the rows left tell what they did. They must
// match the select of the same policy; otherwise a caller that selects first would act on other
// rows than those deleted.
TEST_P(HlsRetentionTest, ThePolicysOwnDeleteRemovesTheSameRows)
{
    const auto& c = testCase();
    if (c.policy == Policy::Age) {
        tables.hls->removeSegmentsUntil(at(c.limit));
    } else {
        tables.hls->removeSegmentsLast(static_cast<int>(c.limit));
    }
    EXPECT_EQ(remaining(), remainingAfterSelection());
}

// The age cases step across the ends 6000, 12000, 18000, 24000 and 30000. A cut-off of 6000
// selects nothing and 6001 selects the segment ending at 6000; 12000 still selects only that one.
// At 20000 three ends have passed, giving rows 1, 2 and 0 by start. A count of 500 on five rows
// just selects all five.
INSTANTIATE_TEST_SUITE_P(
    Policies, HlsRetentionTest,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(RetentionCase{"AgeBeforeEveryEnd", Policy::Age, 6000, {}},
                                         RetentionCase{"AgeJustAfterAnEnd", Policy::Age, 6001, {1}},
                                         RetentionCase{"AgeAtAnEnd", Policy::Age, 12000, {1}},
                                         RetentionCase{"AgeBetweenEnds", Policy::Age, 20000, {1, 2, 0}},
                                         RetentionCase{"AgeAfterEveryEnd", Policy::Age, 30001, {1, 2, 0, 3, 4}},
                                         RetentionCase{"CountZero", Policy::Count, 0, {}},
                                         RetentionCase{"CountTwo", Policy::Count, 2, {1, 2}},
                                         RetentionCase{"CountOfEveryRow", Policy::Count, 5, {1, 2, 0, 3, 4}},
                                         RetentionCase{"CountBeyondTheTable", Policy::Count, 500, {1, 2, 0, 3, 4}})),
    dialectCaseName<RetentionCase>);

// --- Deleting listed rows: one statement per chunk of ids.

struct ChunkCase
{
    const char* name;
    std::size_t listed;               // ids in the list
    std::vector<std::size_t> rowsAt;  // places in the list of the stored rows' ids; the other ids match no row
    int sqliteStatements;             // chunks of 500 bound ids
    int postgresStatements;           // chunks of 10,000 ids in one array
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

using HlsChunkTest = WithSource<DialectCaseTest<ChunkCase>>;

// Most ids in the long lists are fillers, so the statement count depends on the length of the list
// and the number of deleted rows on the places in rowsAt.
TEST_P(HlsChunkTest, DeletesExactlyTheListedRowsInOneStatementPerChunk)
{
    const auto& c = testCase();
    // The bound is <=, so one row more is stored than the case lists; that row is the one that
    // must survive.
    for (std::size_t i = 0; i <= c.rowsAt.size(); ++i) {
        ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1",
                                          segment(static_cast<long long>(i) * 6000, 6000, "a/" + std::to_string(i) + ".ts")));
    }
    // The last row stored is not listed and stays.
    const auto stored = tables.hls->selectSegmentsToRemoveLast(100);
    ASSERT_EQ(stored.size(), c.rowsAt.size() + 1);
    std::vector<long long> rowIds(c.listed);
    for (std::size_t i = 0; i < c.listed; ++i) {
        // Fillers start far above the ids of the few rows stored here, so they match none of them.
        rowIds[i] = 1000000000LL + static_cast<long long>(i);
    }
    for (std::size_t k = 0; k < c.rowsAt.size(); ++k) {
        // Puts real ids at the chunk borders. With 501 ids and places 0, 499 and 500, SQLite's
        // first chunk holds the first two and its second chunk holds only the third, so an error
        // at a border leaves a row behind.
        rowIds[c.rowsAt[k]] = stored[k].rowId;
    }
    // Created after the rows are stored, so its counters cover only the delete.
    RecordingDatabase recording(*db);
    // Takes just the HLS table from the temporary set. The local name hides the fixture's table()
    // helper for the rest of this test.
    auto table = makeTables(dialect(), &recording).hls;
    LogCapture log;

    EXPECT_TRUE(table->removeSegments(rowIds));

    // For 10001 ids SQLite needs 20 full chunks of 500 and one of a single id, 21 in all;
    // PostgreSQL needs one of 10,000 and one of a single id.
    EXPECT_EQ(recording.preparedExecutions(),
              dialect() == Dialect::Sqlite ? c.sqliteStatements : c.postgresStatements);
    // All chunks share one transaction, so a failure partway cannot leave some of them deleted.
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    const auto left = tables.hls->selectSegmentsToRemoveLast(100);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rowId, stored.back().rowId);
    // The record gives rows deleted, summed over the chunks, not ids listed: 10001 ids that match
    // three rows log 3.
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted " + std::to_string(c.rowsAt.size()) + " HLS segments"))
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, HlsChunkTest,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(ChunkCase{"One", 1, {0}, 1, 1},
                                         ChunkCase{"FiveHundred", 500, {0, 499}, 1, 1},
                                         ChunkCase{"FiveHundredAndOne", 501, {0, 499, 500}, 2, 1},
                                         ChunkCase{"OverAThousand", 1001, {0, 499, 500, 999, 1000}, 3, 1},
                                         ChunkCase{"TenThousandAndOne", 10001, {0, 9999, 10000}, 21, 2})),
    dialectCaseName<ChunkCase>);

// --- The rest.

class HlsSegmentsTableTest : public WithSource<DialectTest>
{
};

// Guards the reason for deleting by id: the rows removed are those the caller saw, even if the
// table has changed since.
TEST_P(HlsSegmentsTableTest, RowsInsertedAfterTheSelectionStayWhenTheSelectedIdsAreDeleted)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(6000, 6000, "a/2.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(12000, 6000, "a/3.ts")));
    // With a count of one this selects a/2.ts, the earliest start at this moment.
    const auto selected = tables.hls->selectSegmentsToRemoveLast(1);
    ASSERT_EQ(selected.size(), 1u);
    // A late row with an earlier start: the oldest-first delete would take it instead of the selected one.
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));

    EXPECT_TRUE(tables.hls->removeSegments({selected[0].rowId}));

    std::vector<std::string> names;
    for (const auto& row : tables.hls->selectSegmentsToRemoveLast(10)) {
        names.push_back(row.segment.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a/1.ts", "a/3.ts"}));
}

// The selection runs on the fixture's table before recording exists, so the one begin and one
// commit belong to removeSegments.
TEST_P(HlsSegmentsTableTest, DeletingIdsIsOneTransactionAndCountsTheRows)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(6000, 6000, "a/2.ts")));
    std::vector<long long> rowIds;
    for (const auto& row : tables.hls->selectSegmentsToRemoveLast(10)) {
        rowIds.push_back(row.rowId);
    }
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).hls;
    LogCapture log;

    EXPECT_TRUE(table->removeSegments(rowIds));

    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted 2 HLS segments")) << log.dump();
    EXPECT_EQ(rowCount("hls_segments"), 0);
}

TEST_P(HlsSegmentsTableTest, AnEmptyListOfIdsDeletesNothing)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    // Nothing to delete counts as success; false is kept for a delete that failed.
    EXPECT_TRUE(tables.hls->removeSegments({}));
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(HlsSegmentsTableTest, AFailedDeleteOfIdsKeepsEveryRow)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(6000, 6000, "a/2.ts")));
    std::vector<long long> rowIds;
    for (const auto& row : tables.hls->selectSegmentsToRemoveLast(10)) {
        rowIds.push_back(row.rowId);
    }
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).hls;
    recording.refuseCommit(true);

    EXPECT_FALSE(table->removeSegments(rowIds));

    // Counted through the fixture's own connection: both rows are there although the delete
    // statement had run before the commit was refused.
    EXPECT_EQ(rowCount("hls_segments"), 2);
}

TEST_P(HlsSegmentsTableTest, AddSegmentReportsWhetherTheRowWasStored)
{
    EXPECT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    // A source that is not in the sources table.
    EXPECT_FALSE(tables.hls->addSegment(sourceId + 100, "stream-1", segment(0, 6000, "a/1.ts")));

    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).hls;
    recording.refuseCommit(true);
    EXPECT_FALSE(table->addSegment(sourceId, "stream-1", segment(6000, 6000, "a/2.ts")));
    // The commit refusal is lifted before the lock is refused, so the next failure can come only
    // from the lock.
    recording.refuseCommit(false);
    recording.refuseLock(true);
    EXPECT_FALSE(table->addSegment(sourceId, "stream-1", segment(6000, 6000, "a/2.ts")));

    // Of the four attempts only the first was stored.
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(HlsSegmentsTableTest, StoresEndAsStartPlusDurationAndKeepsEqualStarts)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 0, "a/0.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(1000, 2500, "a/1.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(1000, 2500, "a/1b.ts")));

    // Only the segment of zero duration has equal begin and end; the other two end at 1000 + 2500
    // = 3500.
    EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM " + table("hls_segments") + " WHERE segment_end = segment_begin"), 1);
    // Ends at 3500: selected by a cut-off a millisecond later, not by one at the end.
    EXPECT_EQ(tables.hls->selectSegmentsToRemoveUntil(at(3500)).size(), 1u);
    // At 3500 only the segment that ended at 0 is old enough; one millisecond later both that end
    // at 3500 join it, which makes three.
    EXPECT_EQ(tables.hls->selectSegmentsToRemoveUntil(at(3501)).size(), 3u);
    // The two rows agree in source, stream, start and duration and differ only in name, so neither
    // may replace the other. The zero-duration segment ended at 0, before this range.
    EXPECT_EQ(tables.hls->selectSegments(at(1000), at(1001), sourceId, "stream-1").size(), 2u);
}

TEST_P(HlsSegmentsTableTest, StartsInTheHostsDaylightSavingGapReadBackUnchanged)
{
    // 02:30 on this day does not exist in America/New_York, the zone the tests run in.
    const Segment stored{QDateTime(QDate(2024, 3, 10), QTime(2, 30, 0, 125), Qt::UTC), 6000, "2024-03-10/02-30.ts"};
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", stored));

    // A time turned into local time on its way to or from the store could come back shifted here.
    // The range select and both retention selects are checked, and the 125 ms show that fractions
    // of a second survive too.
    const auto inRange = tables.hls->selectSegments(stored.start, stored.start.addSecs(1), sourceId, "stream-1");
    const auto byAge = tables.hls->selectSegmentsToRemoveUntil(stored.start.addSecs(60));
    const auto byCount = tables.hls->selectSegmentsToRemoveLast(1);

    EXPECT_EQ(texts(inRange), std::vector<std::string>{text(stored)});
    ASSERT_EQ(byAge.size(), 1u);
    EXPECT_EQ(text(byAge[0].segment), text(stored));
    ASSERT_EQ(byCount.size(), 1u);
    EXPECT_EQ(text(byCount[0].segment), text(stored));
}

// The first segment runs from -3000 to 3000 and so contains 0; it is returned although it starts
// after the range's end of -10000. The second starts at 1000, after the begin but not before the
// end, so it is left out.
TEST_P(HlsSegmentsTableTest, FromAfterToGivesOnlySegmentsContainingFrom)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(-3000, 6000, "a/1.ts")));
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(1000, 6000, "a/2.ts")));

    const auto found = tables.hls->selectSegments(at(0), at(-10000), sourceId, "stream-1");

    EXPECT_EQ(texts(found), std::vector<std::string>{text(segment(-3000, 6000, "a/1.ts"))});
}

// SQLite reads a negative LIMIT as no limit, so a count of -1 handed straight to the query would
// take every row.
TEST_P(HlsSegmentsTableTest, ANegativeCountSelectsAndDeletesNothing)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    EXPECT_TRUE(tables.hls->selectSegmentsToRemoveLast(-1).empty());
    tables.hls->removeSegmentsLast(-1);
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(HlsSegmentsTableTest, WithoutTheLockNothingIsReadOrDeleted)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    // The id is fetched while the lock can still be had, so the later removeSegments call names a
    // row that exists.
    const auto rowId = tables.hls->selectSegmentsToRemoveLast(1).at(0).rowId;
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).hls;
    recording.refuseLock(true);

    // Every call below would find or delete the stored row if it got the lock, so an empty result
    // or a kept row comes from the refusal.
    EXPECT_TRUE(table->selectSegments(at(0), at(1), sourceId, "stream-1").empty());
    EXPECT_TRUE(table->selectSegmentsToRemoveLast(10).empty());
    EXPECT_TRUE(table->selectSegmentsToRemoveUntil(at(100000)).empty());
    table->removeSegmentsLast(10);
    table->removeSegmentsUntil(at(100000));
    EXPECT_FALSE(table->removeSegments({rowId}));
    table->clear();

    // The lock comes before the transaction: without it not even a begin is sent.
    EXPECT_EQ(recording.begins(), 0);
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(HlsSegmentsTableTest, ClearAndDeletingTheSourceRemoveRows)
{
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    ASSERT_TRUE(tables.hls->addSegment(*other, "stream-1", segment(0, 6000, "a/1.ts")));

    // Deleting the source takes its segments with it and leaves those of the first source.
    deleteSourceRow(*other);
    EXPECT_EQ(rowCount("hls_segments"), 1);

    LogCapture log;
    tables.hls->clear();
    EXPECT_EQ(rowCount("hls_segments"), 0);
    // The first clear removes the one row left, so the record of 0 deleted segments belongs to
    // this second call on an empty table. It is checked for SQLite only.
    tables.hls->clear();
    if (dialect() == Dialect::Sqlite) {
        EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted 0 HLS segments")) << log.dump();
    }
}

// The fixture's table is already there and in use, so this is a repeated init, as at each later
// start of a program on the same store.
TEST_P(HlsSegmentsTableTest, InitOnAnExistingTableSucceedsAndKeepsRows)
{
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", segment(0, 6000, "a/1.ts")));
    EXPECT_TRUE(tables.hls->init());
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(HlsSegmentsTableTest, ATableMadeBeforeTheDiscontinuityColumnGetsItAtInitAndKeepsItsRows)
{
    {
        // The inner block releases the lock and ends the statement before init is called on the
        // same connection.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        ASSERT_TRUE(statement->execute("DROP TABLE " + table("hls_segments")));
        // The same columns without the discontinuity flag. The dialects differ only in the type of
        // the id and of the two times.
        ASSERT_TRUE(statement->execute(
            "CREATE TABLE " + table("hls_segments")
            + (dialect() == Dialect::Sqlite ? " ( id INTEGER PRIMARY KEY AUTOINCREMENT, segment_begin DATETIME NOT NULL, "
                                              "segment_end DATETIME NOT NULL, "
                                            : " ( id SERIAL PRIMARY KEY, segment_begin TIMESTAMP NOT NULL, "
                                              "segment_end TIMESTAMP NOT NULL, ")
            + "device_id INTEGER NOT NULL, stream VARCHAR(250) NOT NULL, segment_duration BIGINT NOT NULL, "
              "segment_path VARCHAR(250) NOT NULL )"));
        // The row goes in by plain SQL, since this layout has no column for the flag that
        // addSegment stores.
        ASSERT_TRUE(statement->prepare("INSERT INTO " + table("hls_segments")
                                       + " ( device_id, stream, segment_begin, segment_end, segment_duration, "
                                         "segment_path ) VALUES ( :device_id, 'stream-1', :begin, :end, 6000, 'a/1.ts' )"));
        statement->bind(":device_id", sourceId);
        statement->bind(":begin", at(0));
        // Plain SQL must supply the end itself: begin 0 plus the duration of 6000.
        statement->bind(":end", at(6000));
        ASSERT_TRUE(statement->execute());
    }

    LogCapture log;
    EXPECT_TRUE(tables.hls->init());
    // The second call finds the column in place and must neither fail nor add it again.
    EXPECT_TRUE(tables.hls->init());
    // Said once, by the init that added the column.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "HLS segments: adding the discontinuity column"), 1) << log.dump();
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", Segment{at(6000), 6000, "a/2.ts", true}));

    const auto found = tables.hls->selectSegments(at(0), at(60000), sourceId, "stream-1");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(text(found[0]), text(segment(0, 6000, "a/1.ts")));
    // The row from before the change has no flag of its own and must read as false, while the row
    // added afterwards keeps its true.
    EXPECT_FALSE(found[0].discontinuity);
    EXPECT_EQ(text(found[1]), text(segment(6000, 6000, "a/2.ts")));
    EXPECT_TRUE(found[1].discontinuity);
}

// With no table at all, init creates the full layout at once, so the message about adding a column
// must not appear. The flag is then written and read back to show that the column is really there.
TEST_P(HlsSegmentsTableTest, ANewTableIsMadeWithTheDiscontinuityColumnAndNoMigrationIsLogged)
{
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP TABLE " + table("hls_segments")));
    }

    LogCapture log;
    EXPECT_TRUE(tables.hls->init());
    EXPECT_EQ(log.count(SeverityLevel::INFO, "discontinuity column"), 0) << log.dump();
    ASSERT_TRUE(tables.hls->addSegment(sourceId, "stream-1", Segment{at(0), 6000, "a/1.ts", true}));
    const auto found = tables.hls->selectSegments(at(0), at(60000), sourceId, "stream-1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].discontinuity);
}

// These tests need no case table, so the dialect is their only parameter and dialectName replaces
// dialectCaseName.
INSTANTIATE_TEST_SUITE_P(Dialects, HlsSegmentsTableTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests::hlssegmentstable
