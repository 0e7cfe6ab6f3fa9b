/*
 * Checks the segments table in SQLite and PostgreSQL against one set of expectations: which
 * intervals a range select returns, how a trim at a limit removes and shortens rows, how opening
 * and closing behave, and which local dates the intervals cover in a time zone. The fixtures
 * supply the tables and a source id; rows are mostly written by a shared helper that opens an
 * interval and, given an end, closes it. Results are then read back through the same table. Where
 * locks, transactions or prepared statements matter, a second table is built over a recording
 * connection to the same database, so that setup and final checks stay out of its counts.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteSegmentsTable.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ZoneFileTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own, so that the names below stay apart from other files of a unity batch.
namespace qel::archive::dao::tests::segmentstable {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::core::segments::Date;
using qel::archive::core::segments::Segment;
using qel::archive::core::segments::Type;

// The texts passed in end in Z. Without an offset Qt would read the digits as the host's local
// time and toUTC() would shift them. The milliseconds are optional in the text.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// Now, to the millisecond the tables store.
QDateTime nowUtc()
{
    return QDateTime::currentDateTimeUtc();
}

// One interval, its times in milliseconds after an anchor; no end while it is open.
struct Interval
{
    // Negative for a time before the anchor: -20 * second is 20 seconds earlier.
    long long begin;
    std::optional<long long> end;
};

// Milliseconds, the unit addMSecs() takes, while the tests around L use addSecs() with plain
// seconds.
constexpr long long second = 1000;
constexpr long long hour = 3600 * second;

// Shared by the fixtures below as a second base. It holds no state: the table is handed in, so it
// does not depend on how a fixture gets its tables.
class SegmentsFixture
{
protected:
    // An end of none leaves the row open. A close ends every open row of the same kind and source,
    // so an interval that must stay open has to be stored after the closed ones of its kind and
    // source; stored earlier, it would take the end of the next one closed.
    static void store(SegmentsTable& table, Type type, int sourceId, const QDateTime& begin,
                      const std::optional<QDateTime>& end)
    {
        table.openSegment(type, sourceId, begin);
        if (end) {
            table.closeSegment(type, sourceId, *end);
        }
    }
};

// --- Interval select over [B, E), B an hour ago and E an hour ahead, so that open intervals end in between.

struct RangeCase
{
    const char* name;
    Interval interval; // after B
    bool returned;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure in
// place of its raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// 7,200,000 ms. With B an hour ago, the current time lies in the middle of the range, 3,600,000 ms
// after B.
constexpr long long rangeLength = 2 * hour;

class SegmentsRangeTest : public WithSource<DialectCaseTest<RangeCase>>, protected SegmentsFixture
{
};

// An interval is expected when it begins before E and either ends at B or later or is still open.
// The two borders differ: an end exactly at B still counts, a begin exactly at E does not.
TEST_P(SegmentsRangeTest, ReturnsIntervalsBeginningInTheRangeOrRunningAtItsBegin)
{
    const auto& c = testCase();
    // The clock is read once for the anchor and the other times are offsets from it, so the
    // borders hold to the millisecond however long the writes take.
    const QDateTime begin = nowUtc().addMSecs(-hour);
    const QDateTime end = begin.addMSecs(rangeLength);
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    const QDateTime intervalBegin = begin.addMSecs(c.interval.begin);
    const std::optional<QDateTime> intervalEnd =
        c.interval.end ? std::optional<QDateTime>(begin.addMSecs(*c.interval.end)) : std::nullopt;
    store(*tables.segments, Type::VIDEO, sourceId, intervalBegin, intervalEnd);
    // The same interval of another source is never returned.
    store(*tables.segments, Type::VIDEO, *other, intervalBegin, intervalEnd);

    // The two readings enclose the select, so the end it reports for an open interval can be
    // checked against them although its exact value is unknown.
    const QDateTime before = nowUtc();
    const auto found = tables.segments->selectSegments(begin, end, sourceId);
    const QDateTime after = nowUtc();

    // The other source's row is stored in these cases too, so an empty answer also shows that it
    // was filtered out.
    if (!c.returned) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, Type::VIDEO);
    EXPECT_EQ(found[0].begin, intervalBegin);
    // Comparing two QDateTime values compares instants, so a right time in local representation
    // would pass the check above; the time spec needs a check of its own.
    EXPECT_EQ(found[0].begin.timeSpec(), Qt::UTC);
    if (intervalEnd) {
        EXPECT_EQ(found[0].end, *intervalEnd);
    } else {
        // The database's current time; its clock is the host's, read within the call.
        EXPECT_GE(found[0].end, before.addMSecs(-second)) << found[0].end.toString(Qt::ISODateWithMs).toStdString();
        // One second of slack on either side of the call. For OpenInside the interval begins at B
        // + 10 s and is reported as ending at about B + 3600 s, not at E.
        EXPECT_LE(found[0].end, after.addMSecs(second)) << found[0].end.toString(Qt::ISODateWithMs).toStdString();
    }
}

// Neighbouring cases one millisecond apart pin the borders: an end at -1 is left out and one at 0
// returned; a begin at 7,199,999 is returned and one at 7,200,000 left out. Enclosing has neither
// of its ends in the range and is still expected. OpenAtEnd begins an hour after the current time.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SegmentsRangeTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(RangeCase{"ClosedBeforeBegin", {-20 * second, -10 * second}, false},
                          RangeCase{"ClosedJustBeforeBegin", {-20 * second, -1}, false},
                          RangeCase{"ClosedAtBegin", {-20 * second, 0}, true},
                          RangeCase{"ClosedAcrossBegin", {-10 * second, 10 * second}, true},
                          RangeCase{"BeginningAtBegin", {0, 10 * second}, true},
                          RangeCase{"Inside", {10 * second, 20 * second}, true},
                          RangeCase{"AcrossEnd", {rangeLength - 10 * second, rangeLength + 10 * second}, true},
                          RangeCase{"BeginningJustBeforeEnd", {rangeLength - 1, rangeLength + 10 * second}, true},
                          RangeCase{"BeginningAtEnd", {rangeLength, rangeLength + 10 * second}, false},
                          RangeCase{"AfterEnd", {rangeLength + 10 * second, rangeLength + 20 * second}, false},
                          RangeCase{"Enclosing", {-10 * second, rangeLength + 10 * second}, true},
                          RangeCase{"OpenBeforeBegin", {-10 * second, std::nullopt}, true},
                          RangeCase{"OpenAtBegin", {0, std::nullopt}, true},
                          RangeCase{"OpenInside", {10 * second, std::nullopt}, true},
                          RangeCase{"OpenAtEnd", {rangeLength, std::nullopt}, false})),
    dialectCaseName<RangeCase>);

// --- Trimming at a limit L.

const QDateTime L = utc("2024-03-05T10:00:00.000Z");

// withSource decides whether the trim is given a source id or none; none means the trim applies to
// every source.
struct TrimCase
{
    const char* name;
    bool withSource;
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << c.name;
}

// Stores the same set of intervals for several sources and reads them back as offsets from L, so
// one expected list serves them all.
class SegmentsTrimTest : public WithSource<DialectCaseTest<TrimCase>>, protected SegmentsFixture
{
protected:
    // Intervals around L, for one source and one kind.
    void storeAroundLimit(Type type, int source)
    {
        // Together the five rows cover each position relative to L, both touching cases included.
        // All of them are closed, so a caller that wants an open row as well adds it afterwards.
        store(*tables.segments, type, source, L.addSecs(-20), L.addSecs(-10)); // ended before
        store(*tables.segments, type, source, L.addSecs(-20), L);              // ended at L
        store(*tables.segments, type, source, L.addSecs(-10), L.addSecs(10));  // across
        store(*tables.segments, type, source, L, L.addSecs(10));               // beginning at L
        store(*tables.segments, type, source, L.addSecs(10), L.addSecs(20));   // after
    }

    // Begin and end after L in seconds, an open interval's end as none; sorted, since equal begins have no
    // order of their own.
    std::vector<std::pair<long long, std::optional<long long>>> intervals(int source)
    {
        std::vector<std::pair<long long, std::optional<long long>>> found;
        // A day on either side of L is far wider than the 20 seconds the rows span, so rows the
        // trim should have removed would show up here too.
        for (const Segment& segment : tables.segments->selectSegments(L.addDays(-1), L.addDays(1), source)) {
            // The select gives an open interval the current time as its end, and that is long past
            // the day after L. The closed rows end at most 20 seconds after L, so the two cannot
            // be confused.
            const bool open = segment.end > L.addDays(1);
            found.emplace_back(L.secsTo(segment.begin),
                               open ? std::nullopt : std::optional<long long>(L.secsTo(segment.end)));
        }
        // An end of none sorts before any number, so {-10, none} comes before {-10, 10}.
        std::sort(found.begin(), found.end());
        return found;
    }
};

using Intervals = std::vector<std::pair<long long, std::optional<long long>>>;
// Sorted as intervals() sorts.
const Intervals untrimmed{{-20, -10}, {-20, 0}, {-10, std::nullopt}, {-10, 10}, {0, 10}, {10, 20}};
// From the untrimmed list: {-20, -10} and {-20, 0} are gone, since an end at L counts as ended;
// {-10, none} and {-10, 10} now begin at 0; {0, 10} and {10, 20} are as they were. The moved row
// and the one that began at L are now equal and both stay, so the trim does not merge rows.
const Intervals trimmed{{0, std::nullopt}, {0, 10}, {0, 10}, {10, 20}};

// Both sources get identical rows, so the only thing that can make their results differ is the
// source filter of the trim.
TEST_P(SegmentsTrimTest, RemovesEndedIntervalsAndMovesEarlierBeginsToTheLimit)
{
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    for (const int source : {sourceId, *other}) {
        storeAroundLimit(Type::VIDEO, source);
        // Open intervals are never removed, only moved.
        store(*tables.segments, Type::VIDEO, source, L.addSecs(-10), std::nullopt);
    }
    // Another kind in the same source is never touched.
    const auto broadcastSource = tables.sources->ensureSourceId("radar-3");
    ASSERT_TRUE(broadcastSource);
    // intervals() drops the kind, so these rows are kept under radar-3, where the whole list can
    // be compared. The trim without a source reaches radar-3 as well, and there only the kind
    // protects them.
    storeAroundLimit(Type::BROADCAST, *broadcastSource);
    store(*tables.segments, Type::BROADCAST, *broadcastSource, L.addSecs(-10), std::nullopt);

    tables.segments->removeAllSegmentsUntil(L, Type::VIDEO,
                                           testCase().withSource ? std::optional<int>(sourceId) : std::nullopt);

    EXPECT_EQ(intervals(sourceId), trimmed);
    // With a source given, the second source must keep all six rows; without one it is trimmed
    // like the first.
    EXPECT_EQ(intervals(*other), testCase().withSource ? untrimmed : trimmed);
    EXPECT_EQ(intervals(*broadcastSource), untrimmed);
}

INSTANTIATE_TEST_SUITE_P(Limits, SegmentsTrimTest,
                         ::testing::Combine(bothDialects(),
                                            ::testing::Values(TrimCase{"OneSource", true},
                                                              TrimCase{"EverySource", false})),
                         dialectCaseName<TrimCase>);

// A table whose trim statement cannot run.
template <class Table>
class FailingTrimTable : public Table
{
public:
    using Table::Table;

protected:
    // Replaces only the statement that moves the begins, so the delete before it runs as in the
    // real table. The arguments are ignored: the text fails in either dialect because the table it
    // names does not exist.
    std::string sqlUpdateUntil(const std::string&, const std::string&,
                               const std::optional<std::string>&) const override
    {
        return "UPDATE no_such_table SET segment_begin = NULL";
    }
};

// --- Writes, dates and the rest.

class SegmentsTableTest : public WithSource<DialectTest>, protected SegmentsFixture
{
protected:
    // The base class has to match the dialect of the connection, since the delete still uses that
    // class's SQL. The table gets a plain pointer to the fixture's connection, which therefore has
    // to outlive it.
    std::unique_ptr<SegmentsTable> failingTrimTable()
    {
        if (dialect() == Dialect::Sqlite) {
            return std::make_unique<FailingTrimTable<sqlite::SqliteSegmentsTable>>(db.get());
        }
        return std::make_unique<FailingTrimTable<psql::PsqlSegmentsTable>>(db.get());
    }
};

// The first row ended before L and would be deleted, the second runs across L and would be moved.
// Finding both with their old begins shows that the delete was undone when the update failed.
TEST_P(SegmentsTableTest, AFailedTrimKeepsTheRowsTheDeleteRemoved)
{
    store(*tables.segments, Type::VIDEO, sourceId, L.addSecs(-20), L.addSecs(-10));
    store(*tables.segments, Type::VIDEO, sourceId, L.addSecs(-10), L.addSecs(10));
    const auto failing = failingTrimTable();

    failing->removeAllSegmentsUntil(L, Type::VIDEO, sourceId);

    // Read through the ordinary table on the same connection, so this also shows that the
    // connection is still usable after the failure.
    const auto found = tables.segments->selectSegments(L.addDays(-1), L.addDays(1), sourceId);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].begin, L.addSecs(-20));
    EXPECT_EQ(found[1].begin, L.addSecs(-10));
}

// One begin and one commit around two prepared statements means that neither change can be stored
// without the other.
TEST_P(SegmentsTableTest, TheDeleteAndTheTrimRunInOneTransaction)
{
    store(*tables.segments, Type::VIDEO, sourceId, L.addSecs(-20), L.addSecs(-10));
    store(*tables.segments, Type::VIDEO, sourceId, L.addSecs(-10), L.addSecs(10));
    // Wrapped after the rows are stored, so their transactions are not counted.
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).segments;
    // Started after the setup because a close writes an "Updated" record at DEBUG too, and the
    // comparison below is with the complete list.
    LogCapture log;

    table->removeAllSegmentsUntil(L, Type::VIDEO, sourceId);

    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    // One text for the delete and one for the update.
    EXPECT_EQ(recording.preparedSql().size(), 2u);
    EXPECT_EQ(log.messages(SeverityLevel::DEBUG),
              (std::vector<std::string>{"Deleted 1 segments", "Updated 1 segments"}));
}

// The record is written although this test stores no segments. It has the limit in UTC without
// milliseconds and shows a source that was not given as <empty>.
TEST_P(SegmentsTableTest, TheCleanUpRecordNamesLimitSourceAndKind)
{
    LogCapture log;
    tables.segments->removeAllSegmentsUntil(L, Type::BROADCAST, std::nullopt);
    tables.segments->removeAllSegmentsUntil(L, Type::VIDEO, 12);
    EXPECT_EQ(log.messages(SeverityLevel::INFO),
              (std::vector<std::string>{"Clean up segments until: 2024-03-05T10:00:00Z; Source id <empty> type BROADCAST",
                                        "Clean up segments until: 2024-03-05T10:00:00Z; Source id 12 type VIDEO"}));
}

// An open does not look for a row that is already open, so a repeated one adds a second row. The
// close at L + 60 s ends both, leaving L to L + 60 s and L + 5 s to L + 60 s, and passes over the
// open row of the other kind.
TEST_P(SegmentsTableTest, TwoOpensLeaveTwoOpenRowsThatOneCloseEnds)
{
    EXPECT_TRUE(tables.segments->openSegment(Type::VIDEO, sourceId, L));
    EXPECT_TRUE(tables.segments->openSegment(Type::VIDEO, sourceId, L.addSecs(5)));
    EXPECT_TRUE(tables.segments->openSegment(Type::BROADCAST, sourceId, L));
    LogCapture log;

    EXPECT_TRUE(tables.segments->closeSegment(Type::VIDEO, sourceId, L.addSecs(60)));

    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Updated 2 segments")) << log.dump();
    // Begins one second before L and ends after L + 5 s, so all three begins fall inside.
    const auto found = tables.segments->selectSegments(L.addSecs(-1), L.addSecs(10), sourceId);
    ASSERT_EQ(found.size(), 3u);
    for (const Segment& segment : found) {
        if (segment.type == Type::VIDEO) {
            EXPECT_EQ(segment.end, L.addSecs(60));
        } else {
            // A row still open is reported with the current time as its end, well past the day
            // after L.
            EXPECT_GT(segment.end, L.addDays(1)) << "the other kind stays open";
        }
    }
}

// Updating no rows counts as success: the call returns true and its transaction is committed, not
// rolled back. The stored end stays at L + 10 s; a close that did not ask for open rows would have
// moved it to L + 60 s.
TEST_P(SegmentsTableTest, CloseWithNothingOpenChangesNothingAndCommits)
{
    store(*tables.segments, Type::VIDEO, sourceId, L, L.addSecs(10));
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).segments;

    EXPECT_TRUE(table->closeSegment(Type::VIDEO, sourceId, L.addSecs(60)));

    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    const auto found = tables.segments->selectSegments(L, L.addSecs(1), sourceId);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].end, L.addSecs(10));
}

// These are UTC times whose digits fall in the hour the host's clock skips. Were they taken for
// local time on the way in or out, Qt would have to shift them and the comparison would fail. The
// 250 ms also check that fractions of a second are kept.
TEST_P(SegmentsTableTest, TimesInTheHostsDaylightSavingGapReadBackUnchanged)
{
    // 02:30 on this day does not exist in America/New_York, the zone the tests run in.
    const QDateTime begin = utc("2024-03-10T02:30:00.250Z");
    store(*tables.segments, Type::VIDEO, sourceId, begin, begin.addSecs(1800));

    const auto found = tables.segments->selectSegments(begin.addSecs(-60), begin.addSecs(60), sourceId);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].begin, begin);
    EXPECT_EQ(found[0].end, begin.addSecs(1800));
}

// The number goes through open, close, the interval select and the date select without being
// refused or mapped to another kind.
TEST_P(SegmentsTableTest, AnUnknownKindComesBackUnchanged)
{
    const auto odd = static_cast<Type>(7);
    store(*tables.segments, odd, sourceId, L, L.addSecs(10));

    const auto found = tables.segments->selectSegments(L, L.addSecs(1), sourceId);
    const auto dates = tables.segments->selectDates(sourceId, "UTC");

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, odd);
    // Ten seconds from 10:00 UTC stay within one date.
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].type, odd);
}

// The open row has no stored end, so its last date comes from the current time as seen in the zone
// asked for.
TEST_P(SegmentsTableTest, AnOpenIntervalCoversTheDatesUpToTodayInTheZone)
{
    const QTimeZone zone("Europe/Berlin");
    const QDateTime begin = nowUtc().addDays(-2);
    tables.segments->openSegment(Type::TRACKS, sourceId, begin);

    const auto dates = tables.segments->selectDates(sourceId, "Europe/Berlin");

    const QDate today = nowUtc().toTimeZone(zone).date();
    std::vector<QDate> expected;
    // Counted in local dates because two days before now is 48 hours, which need not span three
    // dates. At 00:30 in Berlin on 2024-04-02 it gives 23:30 on 2024-03-30, as the clock went
    // forward in between, and four dates are expected.
    for (QDate day = begin.toTimeZone(zone).date(); day <= today; day = day.addDays(1)) {
        expected.push_back(day);
    }
    std::vector<QDate> found;
    for (const Date& date : dates) {
        EXPECT_EQ(date.type, Type::TRACKS);
        found.push_back(date.date);
    }
    EXPECT_EQ(found, expected);
}

// The line feed has to appear in the log as the four characters \x0a. Written as it is, it would
// start a new line that looks like a record of its own. An unknown zone gives an empty answer and
// a warning.
TEST_P(SegmentsTableTest, AnUnknownZoneGivesNoDatesAndIsLoggedOnOneLine)
{
    store(*tables.segments, Type::VIDEO, sourceId, L, L.addSecs(10));
    LogCapture log;

    EXPECT_TRUE(tables.segments->selectDates(sourceId, "Europe/Nowhere\nERROR forged").empty());

    EXPECT_EQ(log.messages(SeverityLevel::DEBUG),
              std::vector<std::string>{"Select dates ...TZ:Europe/Nowhere\\x0aERROR forged"});
    EXPECT_EQ(log.messages(SeverityLevel::WARNING),
              std::vector<std::string>{"Unknown time zone: Europe/Nowhere\\x0aERROR forged"});
}

// A zone id that names a file is refused before any file is opened: the zone database would take a copy of a zone
// file for a zone, and a named pipe would block the query (and the pool thread it runs on) for good.
TEST_P(SegmentsTableTest, AZoneIdNamingAFileGivesNoDatesAndOpensNothing)
{
    // With an interval stored, an empty answer comes from the zone being refused and not from a
    // lack of rows.
    store(*tables.segments, Type::VIDEO, sourceId, L, L.addSecs(10));
    testsupport::ZoneFileTrap trap;
    ASSERT_TRUE(trap.isReady());
    LogCapture log;

    EXPECT_TRUE(tables.segments->selectDates(sourceId, trap.zoneFileId()).empty());
    // Runs on another thread so that this one can stop waiting if the query blocks on the pipe.
    auto piped = std::async(std::launch::async, [&] { return tables.segments->selectDates(sourceId, trap.pipeId()); });
    const bool answered = piped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Lets a reader that waits on the pipe go, so that the query ends either way.
    EXPECT_FALSE(trap.pipeWasOpened());
    // Checked only after the trap has released a possible reader. The get() below waits without a
    // limit, so calling it earlier could hang the test.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(piped.get().empty());
    // One warning for the file id and one for the pipe id, both of which start with ../../.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unknown time zone: ../../"), 2) << log.dump();
    // A listed id still gives the dates.
    EXPECT_EQ(tables.segments->selectDates(sourceId, "Europe/Berlin").size(), 1u);
}

// The rows are written through the real table first: one ended VIDEO interval and one open
// BROADCAST interval, so that each refused write would leave a visible change if it went through.
TEST_P(SegmentsTableTest, WithoutTheLockNothingIsWrittenOrRead)
{
    store(*tables.segments, Type::VIDEO, sourceId, L.addSecs(-20), L.addSecs(-10));
    tables.segments->openSegment(Type::BROADCAST, sourceId, L.addSecs(-20));
    RecordingDatabase recording(*db);
    auto refused = makeTables(dialect(), &recording).segments;
    // Set after the table is made, so the refusal applies to the calls below and not to building
    // the table.
    recording.refuseLock(true);

    // Said so, so that the intervals collector keeps the write and tries it again.
    EXPECT_FALSE(refused->openSegment(Type::VIDEO, sourceId, L));
    EXPECT_FALSE(refused->closeSegment(Type::BROADCAST, sourceId, L));
    EXPECT_FALSE(refused->closeLeftOpenSegments(L, std::nullopt));
    // This call and clear() have no result to check here; the row counts at the end show that they
    // changed nothing.
    refused->removeAllSegmentsUntil(L, Type::VIDEO, std::nullopt);
    refused->clear();
    EXPECT_TRUE(refused->selectSegments(L.addDays(-1), L.addDays(1), sourceId).empty());
    EXPECT_TRUE(refused->selectDates(sourceId, "UTC").empty());

    // The lock comes before the transaction, so without it none is begun.
    EXPECT_EQ(recording.begins(), 0);
    EXPECT_EQ(rowCount("segments"), 2);
    // Still one open row: a second would mean the refused open was stored, none that one of the
    // refused closes was.
    EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM " + table("segments") + " WHERE segment_end IS NULL"), 1);
}

// Deleting a source's row takes its intervals along, 2 rows down to 1, without a call on the
// segments table; clear() then removes the remaining source's row.
TEST_P(SegmentsTableTest, ClearAndDeletingTheSourceRemoveIntervals)
{
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    store(*tables.segments, Type::VIDEO, sourceId, L, L.addSecs(10));
    store(*tables.segments, Type::VIDEO, *other, L, L.addSecs(10));

    deleteSourceRow(*other);
    EXPECT_EQ(rowCount("segments"), 1);

    tables.segments->clear();
    EXPECT_EQ(rowCount("segments"), 0);
}

// The table is already in use when init() is called, so it has to accept what exists and must not
// create it afresh.
TEST_P(SegmentsTableTest, InitOnAnExistingTableSucceedsAndKeepsRows)
{
    store(*tables.segments, Type::VIDEO, sourceId, L, L.addSecs(10));
    EXPECT_TRUE(tables.segments->init());
    EXPECT_EQ(rowCount("segments"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SegmentsTableTest, bothDialects(), dialectName);

// --- Dates in a zone.

struct StoredInterval
{
    // Times are ISO texts in UTC and both are required, so these cases hold closed intervals only.
    Type type;
    const char* begin;
    const char* end;
};

// The dates are listed in the order the select must return them, by kind and then by day, because
// the test compares the lists without sorting.
struct DatesCase
{
    const char* name;
    const char* zone;
    std::vector<StoredInterval> intervals;
    std::vector<std::pair<Type, const char*>> dates;
};

void PrintTo(const DatesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SegmentsDatesTest : public WithSource<DialectCaseTest<DatesCase>>, protected SegmentsFixture
{
};

// Comparing whole lists catches a missing date, a date returned twice for one kind and a wrong
// order alike.
TEST_P(SegmentsDatesTest, ListsEveryCoveredLocalDateOncePerKind)
{
    const auto& c = testCase();
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    for (const auto& interval : c.intervals) {
        store(*tables.segments, interval.type, sourceId, utc(interval.begin), utc(interval.end));
    }
    // A date no case expects, so a select that ignored the source would add 2020-01-01 and fail
    // every case, NoIntervals included.
    store(*tables.segments, Type::VIDEO, *other, utc("2020-01-01T12:00:00Z"), utc("2020-01-01T13:00:00Z"));

    const auto dates = tables.segments->selectDates(sourceId, c.zone);

    std::vector<std::pair<Type, QDate>> found;
    for (const Date& date : dates) {
        found.emplace_back(date.type, date.date);
    }
    std::vector<std::pair<Type, QDate>> expected;
    for (const auto& [type, day] : c.dates) {
        expected.emplace_back(type, QDate::fromString(QString::fromLatin1(day), Qt::ISODate));
    }
    EXPECT_EQ(found, expected);
}

// Worked examples: in Berlin 22:30Z and 23:30Z in January are 23:30 and 00:30, so two dates. In
// Los Angeles 05:00Z is 21:00 the day before. In New York 04:30Z is 23:30 on 14 January but 00:30
// on 1 July; the winter offset would give 30 June. On Berlin's autumn change 22:30Z on the 26th is
// 00:30 on the 27th, and 22:30Z on the 27th is 23:30 that same day; the summer offset would give
// the 28th.
INSTANTIATE_TEST_SUITE_P(
    Zones, SegmentsDatesTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            DatesCase{"AcrossLocalMidnight",
                      "Europe/Berlin",
                      {{Type::VIDEO, "2024-01-10T22:30:00Z", "2024-01-10T23:30:00Z"}},
                      {{Type::VIDEO, "2024-01-10"}, {Type::VIDEO, "2024-01-11"}}},
            DatesCase{"BeforeLocalMidnightOnAnotherUtcDate",
                      "America/Los_Angeles",
                      {{Type::VIDEO, "2024-01-11T05:00:00Z", "2024-01-11T06:00:00Z"}},
                      {{Type::VIDEO, "2024-01-10"}}},
            DatesCase{"OverlappingIntervalsOfOneKind",
                      "Europe/Berlin",
                      {{Type::VIDEO, "2024-01-10T08:00:00Z", "2024-01-12T08:00:00Z"},
                       {Type::VIDEO, "2024-01-11T08:00:00Z", "2024-01-11T09:00:00Z"},
                       {Type::VIDEO, "2024-01-12T20:00:00Z", "2024-01-13T01:00:00Z"}},
                      {{Type::VIDEO, "2024-01-10"},
                       {Type::VIDEO, "2024-01-11"},
                       {Type::VIDEO, "2024-01-12"},
                       {Type::VIDEO, "2024-01-13"}}},
            DatesCase{"KindsListedSeparatelyInKindOrder",
                      "UTC",
                      {{Type::TRACKS, "2024-01-10T08:00:00Z", "2024-01-10T09:00:00Z"},
                       {Type::VIDEO, "2024-01-10T08:00:00Z", "2024-01-11T09:00:00Z"},
                       {Type::BROADCAST, "2024-01-11T08:00:00Z", "2024-01-11T09:00:00Z"}},
                      {{Type::BROADCAST, "2024-01-11"},
                       {Type::VIDEO, "2024-01-10"},
                       {Type::VIDEO, "2024-01-11"},
                       {Type::TRACKS, "2024-01-10"}}},
            // New York moves from UTC-5 to UTC-4 at 07:00 UTC on 2024-03-10.
            DatesCase{"AcrossTheSpringChange",
                      "America/New_York",
                      {{Type::VIDEO, "2024-03-10T04:30:00Z", "2024-03-10T07:30:00Z"}},
                      {{Type::VIDEO, "2024-03-09"}, {Type::VIDEO, "2024-03-10"}}},
            // Each instant takes its own offset: summer and winter rows in one answer.
            DatesCase{"SummerAndWinterOffsets",
                      "America/New_York",
                      {{Type::VIDEO, "2024-01-15T04:30:00Z", "2024-01-15T04:40:00Z"},
                       {Type::VIDEO, "2024-07-01T04:30:00Z", "2024-07-01T04:40:00Z"}},
                      {{Type::VIDEO, "2024-01-14"}, {Type::VIDEO, "2024-07-01"}}},
            // Berlin moves from UTC+2 back to UTC+1 at 01:00 UTC on 2024-10-27.
            DatesCase{"AcrossTheAutumnChange",
                      "Europe/Berlin",
                      {{Type::BROADCAST, "2024-10-26T22:30:00Z", "2024-10-26T22:40:00Z"},
                       {Type::VIDEO, "2024-10-27T22:30:00Z", "2024-10-27T22:40:00Z"}},
                      {{Type::BROADCAST, "2024-10-27"}, {Type::VIDEO, "2024-10-27"}}},
            DatesCase{"TimesInTheHostsDaylightSavingGap",
                      "UTC",
                      {{Type::VIDEO, "2024-03-10T02:30:00Z", "2024-03-10T02:45:00Z"}},
                      {{Type::VIDEO, "2024-03-10"}}},
            DatesCase{"NoIntervals", "Europe/Berlin", {}, {}})),
    dialectCaseName<DatesCase>);

} // namespace
} // namespace qel::archive::dao::tests::segmentstable
