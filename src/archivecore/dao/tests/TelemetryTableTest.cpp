/*
 * Exercises the telemetry table on SQLite and PostgreSQL: searching by time and tag, ageing out,
 * and inserting batches with refused rows, awkward texts or more bytes than one statement may
 * take. The parameterised cases combine a dialect with an entry of a case table, while the
 * remaining tests run once per dialect. Where the number of transactions or statements matters, a
 * test works through a second table object built on a RecordingDatabase, which wraps the fixture's
 * database and counts, and checks the stored rows through the fixture's own table.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"

#include "archivecore/dao/TelemetryFilterVsJson.h"
#include "archivecore/dao/base/TableWrites.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>


namespace qel::archive::dao::tests {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::telemetries::Telemetry;

QDateTime atSecond(int seconds)
{
    return T0.addSecs(seconds);
}

// Rows of two sources at distinct whole seconds (SQLite compares the bounds to the second).
struct StoredRow
{
    // False stands for "radar-1" and true for "radar-2".
    bool otherSource;
    Telemetry telemetry;
};
// Kept in time order across both sources, because expected results name positions in this list and
// are compared in order.
const std::vector<StoredRow> searchRows = {
    {false, {atSecond(0), "mode", "1"}},        {false, {atSecond(2), "temperature", "41.5"}},
    {true, {atSecond(3), "temperature", "40"}}, {false, {atSecond(4), "cpu_load", "7"}},
    {true, {atSecond(5), "mode", "2"}},         {false, {atSecond(6), "temperature", "42"}},
};

// Stores searchRows for the sources "radar-1" and "radar-2".
void fill(Tables& tables)
{
    const auto source = tables.sources->ensureSourceId("radar-1");
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(source && other);
    std::vector<Telemetry> first;
    std::vector<Telemetry> second;
    // insert() takes one source id per batch, so the rows are split. They are stored in the order
    // 0, 1, 3, 5, 2, 4, so a search that returns 0 to 5 must have sorted by time and not by
    // insertion.
    for (const auto& row : searchRows) {
        (row.otherSource ? second : first).push_back(row.telemetry);
    }
    ASSERT_TRUE(tables.telemetry->insert(first, *source));
    ASSERT_TRUE(tables.telemetry->insert(second, *other));
}

std::vector<Telemetry> rows(const std::vector<int>& indexes)
{
    std::vector<Telemetry> found;
    for (const int index : indexes) {
        found.push_back(searchRows[static_cast<std::size_t>(index)].telemetry);
    }
    return found;
}

struct SearchCase
{
    const char* name;
    std::optional<int> from; // seconds after T0
    std::optional<int> to;
    std::vector<std::string> tags;
    std::vector<int> expected; // indexes into searchRows, oldest first
};

// The tags followed by tags no row holds, up to the length (the API's bound of a tag list).
std::vector<std::string> amongUnknownTags(std::vector<std::string> tags, std::size_t length)
{
    // The number in a name is the position it is added at: three tags filled up to 256 get
    // "unknown-3" to "unknown-255".
    while (tags.size() < length) {
        tags.push_back("unknown-" + std::to_string(tags.size()));
    }
    return tags;
}

class TelemetrySearchTest : public WithTables<DialectCaseTest<SearchCase>>
{
protected:
    void SetUp() override
    {
        WithTables<DialectCaseTest<SearchCase>>::SetUp();
        // fill() needs the tables that the base SetUp() makes, so nothing is stored after a
        // failure there.
        if (!db || HasFatalFailure()) {
            return;
        }
        fill(tables);
    }
};

TEST_P(TelemetrySearchTest, FindsRowsOfEverySourceByInclusiveTimeBoundsAndTag)
{
    const auto& c = testCase();
    TelemetryFilter filter;
    // A bound missing from the case stays unset in the filter, so select() sees it as absent and
    // not as some extreme time.
    if (c.from) {
        filter.from = atSecond(*c.from);
    }
    if (c.to) {
        filter.to = atSecond(*c.to);
    }
    filter.tags = c.tags;

    const auto found = tables.telemetry->select(filter);

    EXPECT_EQ(found, rows(c.expected));
    for (const auto& telemetry : found) {
        // QDateTime compares instants whatever their time spec, so the comparison above would also
        // accept local times.
        EXPECT_EQ(telemetry.time.timeSpec(), Qt::UTC);
    }
}

// Both bounds are inclusive: from 3 returns indexes 2 to 5, and 4 to 4 returns index 3 alone. A
// from later than to gives an empty result, not an error. Tags are alternatives, so "mode",
// "cpu_load" and "fan" find rows 0, 3 and 4 although no row holds "fan". The tag with a NUL is
// built with an explicit length, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Searches, TelemetrySearchTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(SearchCase{"NoFilter", std::nullopt, std::nullopt, {}, {0, 1, 2, 3, 4, 5}},
                          SearchCase{"FromOnRow", 3, std::nullopt, {}, {2, 3, 4, 5}},
                          SearchCase{"ToOnRow", std::nullopt, 3, {}, {0, 1, 2}},
                          SearchCase{"FromAndToOnOneRow", 4, 4, {}, {3}},
                          SearchCase{"BoundsBetweenRows", 1, 1, {}, {}},
                          SearchCase{"FromAfterTo", 4, 2, {}, {}},
                          SearchCase{"OneTagOfBothSources", std::nullopt, std::nullopt, {"temperature"}, {1, 2, 5}},
                          SearchCase{"ThreeTags", std::nullopt, std::nullopt, {"mode", "cpu_load", "fan"}, {0, 3, 4}},
                          SearchCase{"TagWithinBounds", 1, 5, {"temperature"}, {1, 2}},
                          SearchCase{"UnknownTag", std::nullopt, std::nullopt, {"fan"}, {}},
                          SearchCase{"ThreeTagsAmongMany", std::nullopt, std::nullopt,
                                     amongUnknownTags({"mode", "cpu_load", "fan"}, 256), {0, 3, 4}},
                          SearchCase{"TagWithNul", std::nullopt, std::nullopt, {std::string("mo\0de", 5)}, {}})),
    dialectCaseName<SearchCase>);

struct TelemetryAgeOutCase
{
    const char* name;
    // Offset from T0 in milliseconds, on the same scale as kept.
    int limitMs;
    std::vector<int> kept; // offsets in ms of the rows that stay
};

using TelemetryAgeOutTest = WithSource<DialectCaseTest<TelemetryAgeOutCase>>;

// The rows lie one millisecond apart, so the limit has to be compared to the millisecond on both
// dialects: limit 0 deletes the rows at -1 and 0 and keeps the one at 1.
TEST_P(TelemetryAgeOutTest, DeletesRowsAtOrBeforeTheLimit)
{
    const auto& c = testCase();
    ASSERT_TRUE(tables.telemetry->insert(
        {{T0.addMSecs(-1), "mode", "a"}, {T0, "mode", "b"}, {T0.addMSecs(1), "mode", "c"}}, sourceId));
    LogCapture log;

    tables.telemetry->deleteUntil(T0.addMSecs(c.limitMs));

    std::vector<int> kept;
    for (const auto& telemetry : tables.telemetry->select({})) {
        kept.push_back(static_cast<int>(T0.msecsTo(telemetry.time)));
    }
    EXPECT_EQ(kept, c.kept);
    // Qt::ISODate leaves out the milliseconds, so the message cannot show which of the close
    // limits was used; the kept rows do that.
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up telemetries until: "
                                                      + T0.addMSecs(c.limitMs).toString(Qt::ISODate).toStdString()));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up telemetries"));
}

INSTANTIATE_TEST_SUITE_P(AgeOut, TelemetryAgeOutTest,
                         ::testing::Combine(bothDialects(),
                                            ::testing::Values(TelemetryAgeOutCase{"BeforeEveryRow", -2, {-1, 0, 1}},
                                                              TelemetryAgeOutCase{"OnFirst", -1, {0, 1}},
                                                              TelemetryAgeOutCase{"OnMiddle", 0, {1}},
                                                              TelemetryAgeOutCase{"OnLast", 1, {}})),
                         dialectCaseName<TelemetryAgeOutCase>);

// A batch with rows the database refuses (no time: the column is NOT NULL on both dialects).
struct RefusalCase
{
    const char* name;
    std::size_t rows;
    // In ascending order, because the logged errors are matched with this list position by
    // position.
    std::vector<std::size_t> refused; // rows without a time
};

using TelemetryRefusalTest = WithSource<DialectCaseTest<RefusalCase>>;

// Every other row is stored in one commit, each refused one named in one ERROR, and the statements' own
// records of the refusals stay below ERROR.
TEST_P(TelemetryRefusalTest, RefusedRowsAreDroppedAndEveryOtherStored)
{
    const auto& c = testCase();
    std::vector<Telemetry> batch;
    std::vector<Telemetry> expected;
    // The index gives both the time offset and the number in the tag, so a row stored out of order
    // or an error that names the wrong row shows up.
    for (std::size_t i = 0; i < c.rows; ++i) {
        const bool refused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
        batch.push_back({refused ? QDateTime() : T0.addMSecs(static_cast<int>(i)), "tag-" + std::to_string(i),
                         std::to_string(i)});
        if (!refused) {
            expected.push_back(batch.back());
        }
    }
    // The recording table writes and the fixture's table reads, so the read-back does not add to
    // the counts.
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).telemetry;
    LogCapture log;

    // True means that the batch was committed, not that all rows were stored. It holds even for
    // the case "Every", where the one commit leaves the table empty.
    EXPECT_TRUE(table->insert(batch, sourceId));

    EXPECT_EQ(tables.telemetry->select({}), expected);
    EXPECT_EQ(recording.commits(), 1);
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), c.refused.size()) << log.dump();
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
        // The closing quote belongs to the searched text: without it "tag-5" would also match
        // "tag-50", and the case "TwoApart" refuses both rows.
        const std::string tag = "tag \"tag-" + std::to_string(c.refused[i]) + "\"";
        EXPECT_NE(errors[i].find("Dropped one of the telemetries the database refused: " + tag), std::string::npos)
            << errors[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TelemetryRefusalTest,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(RefusalCase{"None", 8, {}}, RefusalCase{"First", 8, {0}},
                                         RefusalCase{"Middle", 9, {4}}, RefusalCase{"Last", 8, {7}},
                                         RefusalCase{"TwoApart", 64, {5, 50}}, RefusalCase{"Neighbours", 16, {7, 8}},
                                         RefusalCase{"Every", 5, {0, 1, 2, 3, 4}}, RefusalCase{"Alone", 1, {0}})),
    dialectCaseName<RefusalCase>);

using TelemetryTableTest = WithSource<DialectTest>;

// The bounds are the instants two and four seconds after T0, parsed into local times. Comparing
// their wall-clock text with stored UTC times would be three hours off and miss rows that lie
// seconds apart; the right answer is rows 1, 2 and 3, at seconds 2, 3 and 4.
TEST_P(TelemetryTableTest, JsonBoundsInLocalTimeSelectByInstantOnAHostOutsideUtc)
{
    fill(tables);
    // Three hours east of UTC (POSIX notation inverts the sign).
    const testsupport::LocalTimeZone zone("QEL-03:00");
    // Guards the precondition: if the zone had not taken effect on a host in UTC, the test would
    // pass without showing anything.
    ASSERT_EQ(QDateTime::fromSecsSinceEpoch(0, Qt::LocalTime).offsetFromUtc(), 3 * 3600);
    const QByteArray request = "{\"from\":\"" + QByteArray::number(atSecond(2).toSecsSinceEpoch()) + "\",\"to\":\""
        + QByteArray::number(atSecond(4).toSecsSinceEpoch()) + "\"}";
    const auto filter = FromJsonConverter<TelemetryFilter>::get(QJsonDocument::fromJson(request).object());
    ASSERT_EQ(filter.from->timeSpec(), Qt::LocalTime);

    EXPECT_EQ(tables.telemetry->select(filter), rows({1, 2, 3}));
}

TEST_P(TelemetryTableTest, EmptyBatchCommitsAnEmptyTransaction)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).telemetry;
    // The capture starts after the table is made, since the DEBUG messages are compared as a whole
    // list and an earlier one would break the match.
    LogCapture log;

    // An empty batch is a success that still begins and commits, but runs no prepared statement,
    // so a caller need not check for emptiness first.
    EXPECT_TRUE(table->insert({}, sourceId));

    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(recording.preparedExecutions(), 0);
    EXPECT_EQ(rowCount("radar_telemetry"), 0);
    EXPECT_EQ(log.messages(SeverityLevel::DEBUG),
              (std::vector<std::string>{"Insert telemetries ...", "Finish insert telemetries"}));
}

// Tags and values that the array form of a batch must quote or escape read back exactly, at their UTC times.
TEST_P(TelemetryTableTest, BatchOfAwkwardTextsReadsBackExactly)
{
    // Five hours behind UTC in winter, 07:00 UTC would be 02:00 here, the start of the hour that
    // is skipped on the date used below.
    const testsupport::LocalTimeZone newYork("America/New_York");
    const std::vector<std::string> texts = {R"(it's "q", {a,b})", R"(back\slash\)", "NULL", "", " padded ",
                                            "tab\tline\n", "\xD0\x96 \xE2\x82\xAC \xF0\x9F\x9B\xB0"};
    std::vector<Telemetry> batch;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // From 02:00 local on the day the clocks go forward: the first hour does not exist there.
        const QDateTime time(QDate(2024, 3, 10), QTime(7, 0, static_cast<int>(i), 123), Qt::UTC);
        // The value comes from the other end of the list, so a text serves once as a tag and once
        // as a value. The word NULL is paired with " padded ", and the middle row, index 3, is
        // empty in both columns; both must come back as text and not as SQL nulls.
        batch.push_back({time, texts[i], texts[texts.size() - 1 - i]});
    }

    ASSERT_TRUE(tables.telemetry->insert(batch, sourceId));

    TelemetryFilter filter;
    const auto stored = tables.telemetry->select(filter);
    ASSERT_EQ(stored.size(), batch.size());
    // The times grow by one second per row, so the result, oldest first, lines up with the batch
    // index by index.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(stored[i].time, batch[i].time);
        EXPECT_EQ(stored[i].time.timeSpec(), Qt::UTC);
        EXPECT_EQ(stored[i].tag, batch[i].tag);
        EXPECT_EQ(stored[i].data, batch[i].data);
    }
}

TEST_P(TelemetryTableTest, BatchOfAnUnknownSourceIsDroppedRowByRowAndNamed)
{
    LogCapture log;
    // The id stands for a source that was never registered. The rows share the reason for their
    // refusal, yet the outcome is that of single bad rows: the call returns true, nothing is
    // stored, and there is one error per row in batch order.
    EXPECT_TRUE(tables.telemetry->insert({{atSecond(0), "mode", "1"}, {atSecond(1), "fan", "2"}}, sourceId + 100));
    EXPECT_EQ(rowCount("radar_telemetry"), 0);
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 2u) << log.dump();
    EXPECT_NE(errors[0].find("Dropped one of the telemetries the database refused: tag \"mode\""), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("tag \"fan\""), std::string::npos) << errors[1];
}

// PostgreSQL's text holds no NUL: both dialects store U+FFFD in its place, and the rest of the batch with it.
TEST_P(TelemetryTableTest, NulInATextIsStoredAsTheReplacementCharacterOnBothDialects)
{
    // The explicit lengths keep the NUL: built from the literal alone, "a\0b" would become "a" and
    // the second text would be empty.
    const std::vector<Telemetry> batch = {{atSecond(0), "mode", "1"},
                                          {atSecond(1), std::string("a\0b", 3), std::string("\0", 1)},
                                          {atSecond(2), "mode", "2"}};
    LogCapture log;

    ASSERT_TRUE(tables.telemetry->insert(batch, sourceId));

    const auto stored = tables.telemetry->select({});
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], batch[0]);
    // The literal is split because a \x escape takes in all hex digits that follow, and the letter
    // b is one of them.
    EXPECT_EQ(stored[1].tag, "a\xEF\xBF\xBD"
                             "b");
    EXPECT_EQ(stored[1].data, "\xEF\xBF\xBD");
    EXPECT_EQ(stored[2], batch[2]);
    // The text is altered, not refused, so no row is reported as dropped.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// Past the byte budget a batch is several statements of arrays in its one transaction; a refused row in one of
// them is found there alone.
TEST_P(TelemetryTableTest, BatchPastTheByteBudgetIsCutIntoStatementsOfOneTransaction)
{
    // With a budget of 3000 bytes, ten rows of 1000-byte values are too many for one statement.
    const ArrayByteBudget budget(3000);
    std::vector<Telemetry> batch;
    for (int i = 0; i < 10; ++i) {
        batch.push_back({T0.addMSecs(i), "tag", std::string(1000, static_cast<char>('a' + i))});
    }
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).telemetry;

    ASSERT_TRUE(table->insert(batch, sourceId));

    EXPECT_EQ(tables.telemetry->select({}), batch);
    // Three rows to a statement turn ten rows into four statements on PostgreSQL (3 + 3 + 3 + 1),
    // while SQLite runs one per row, ten in all. Both stay within one begin and one commit.
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    // About 1,050 bytes a row: three rows reach the budget.
    EXPECT_EQ(recording.preparedExecutions(), dialect() == Dialect::Postgres ? 4 : 10);

    // Row 7 falls into the third PostgreSQL statement, with rows 6 and 8. Those two must still be
    // stored, as must the rows of the statements before and after it, which leaves nine.
    batch[7].time = QDateTime();
    // Emptied first, so that the count of nine comes from the second insert alone.
    tables.telemetry->clear();
    LogCapture log;
    ASSERT_TRUE(table->insert(batch, sourceId));
    EXPECT_EQ(rowCount("radar_telemetry"), 9);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Dropped one of the telemetries the database refused: "), 1)
        << log.dump();
}

// An empty tag or value is legal and must not turn into NULL, and multi-byte UTF-8 must come back
// byte for byte.
TEST_P(TelemetryTableTest, EmptyAndNonAsciiTextsAreStoredUnchanged)
{
    const std::vector<Telemetry> batch = {
        {T0.addMSecs(1), "", ""},
        {T0.addMSecs(2), "\xD1\x82\xD0\xB5\xD0\xBC\xD0\xBF", "it's \"41.5\" \xE2\x84\x83"},
    };
    ASSERT_TRUE(tables.telemetry->insert(batch, sourceId));
    EXPECT_EQ(tables.telemetry->select({}), batch);
}

// The tags are one bound list: the statement is the same for 3 tags and for 256.
TEST_P(TelemetryTableTest, TagListIsOnePlaceholder)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).telemetry;
    TelemetryFilter filter;
    filter.tags = {"mode", "cpu_load", "fan"};
    table->select(filter);
    filter.tags = amongUnknownTags(filter.tags, 256);
    table->select(filter);

    const auto prepared = recording.preparedSql();
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0], prepared[1]);
    EXPECT_NE(prepared[0].find(":tags"), std::string::npos) << prepared[0];
    // A numbered placeholder would mean one parameter per tag, and so a statement text that grows
    // with the list.
    EXPECT_EQ(prepared[0].find(":tag0"), std::string::npos) << prepared[0];
}

TEST_P(TelemetryTableTest, WithoutTheLockNothingIsStoredReadOrDeleted)
{
    // Stored while the lock can still be had, so that the refused calls below have a row they
    // could return or delete.
    ASSERT_TRUE(tables.telemetry->insert({{atSecond(0), "mode", "1"}}, sourceId));
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).telemetry;
    // The refusal is set on the wrapper, so the row count at the end can still be taken through
    // the fixture's database.
    recording.refuseLock(true);

    // insert() reports the missing lock by returning false, and select() answers with an empty
    // list, the same as for no match. The two deletions return nothing, so the surviving row has
    // to prove that they did not run.
    EXPECT_FALSE(table->insert({{atSecond(1), "mode", "2"}}, sourceId));
    EXPECT_TRUE(table->select({}).empty());
    // The limit lies ten seconds after the stored row, so a deletion that did run would remove it.
    table->deleteUntil(atSecond(10));
    table->clear();

    EXPECT_EQ(recording.begins(), 0);
    EXPECT_EQ(rowCount("radar_telemetry"), 1);
}

TEST_P(TelemetryTableTest, ClearDeletesEveryRow)
{
    fill(tables);
    tables.telemetry->clear();
    EXPECT_EQ(rowCount("radar_telemetry"), 0);
    // The sources stay, so source ids obtained earlier can be used for new telemetry after a
    // clear.
    EXPECT_EQ(rowCount("sources"), 2);
}

TEST_P(TelemetryTableTest, InitOnExistingTableSucceedsAndKeepsRows)
{
    ASSERT_TRUE(tables.telemetry->insert({{atSecond(0), "mode", "1"}}, sourceId));
    // The fixture has already created the table, so this second init() meets an existing one.
    EXPECT_TRUE(tables.telemetry->init());
    EXPECT_EQ(rowCount("radar_telemetry"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TelemetryTableTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests
