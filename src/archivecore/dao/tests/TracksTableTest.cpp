/*
 * Runs the same test bodies against the SQLite and the PostgreSQL tracks table. TracksFixture owns
 * the identity table and the summary table; store() writes through both and returns the column id
 * that the update calls and summary() then use. Summary rows are read back with plain SQL rather
 * than through the table under test, so that a writing error can't be hidden by a matching reading
 * error. Where a refused lock is needed, a second table is built on a RecordingDatabase over the
 * same connection.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/psql/PsqlTracksTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteTracksTable.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include <gtest/gtest.h>

namespace qel::archive::dao::tests {
namespace tracks_table_test {

using qelcore::AlarmLevel;
using qelcore::ConfirmationMark;
using qelcore::ObjectClass;
using qelcore::Track;

// Builds the table on whichever connection it is given, so a test can pass the fixture's own or a
// RecordingDatabase over it. A dialect other than Sqlite gets the PostgreSQL table.
std::unique_ptr<TracksTable> makeTracksTable(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqliteTracksTable>(database);
    }
    return std::make_unique<psql::PsqlTracksTable>(database);
}

QDateTime utc(int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms), Qt::UTC);
}

Track makeTrack(const char* unique, const QDateTime& first, const QDateTime& last)
{
    Track track;
    track.id = {1, unique, "unit-1", "radar-1"};
    qelcore::TrackPoint point;
    point.timestamp = first;
    track.points << point;
    point.timestamp = last;
    track.points << point;
    track.objectClass = ObjectClass::DRONE;
    track.priorityScore = 1.5;
    track.alarmLevel = AlarmLevel::MEDIUM;
    return track;
}

// What the summary row holds.
struct SummaryRow
{
    QString objectClass;
    double priorityScore = 0;
    QString level;
    int confirmationMark = -1;
    int duration = -1;
    QDateTime timestamp;
};

class TracksFixture : public DialectFixture
{
protected:
    void setUpTables(Dialect tested)
    {
        setUpDialect(tested);
        // An ASSERT inside setUpDialect returns only from that function, so the failure is asked
        // for here before db is used.
        if (!db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        if (dialect() == Dialect::Sqlite) {
            trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(db.get());
        } else {
            trackIds = std::make_unique<psql::PsqlTrackIdsTable>(db.get());
        }
        tracks = makeTracksTable(dialect(), db.get());
        ASSERT_TRUE(trackIds->init());
        ASSERT_TRUE(tracks->init());
        // Twice: the creation only adds what is missing.
        ASSERT_TRUE(tracks->init());
    }
    void tearDownTables()
    {
        // The tables were built on the raw db pointer, so they are let go before the dialect is
        // torn down.
        tracks.reset();
        trackIds.reset();
        tearDownDialect();
    }

    // Stores the summary as the inserter does: under the lock, in a transaction, after the identity.
    int store(const Track& track)
    {
        // Declared before the transaction, the lock is destroyed after it and so covers its whole
        // life.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        qel::db::Transaction transaction(db.get());
        const auto columnId = trackIds->ensureColumnId(track.id);
        EXPECT_TRUE(columnId);
        // With no id, -1 keeps the call going; the EXPECT above has already failed the test.
        EXPECT_TRUE(tracks->insert(track, columnId.value_or(-1)));
        EXPECT_TRUE(transaction.commit());
        return columnId.value_or(-1);
    }

    std::optional<SummaryRow> summary(int columnId)
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto result = db->createStatement()->runSelect(
            "SELECT object_class, priority_score, level, confirmation_mark, track_duration, track_timestamp FROM "
            + table("tracks") + " WHERE track_id = " + std::to_string(columnId));
        if (!result->next()) {
            return std::nullopt;
        }
        // Filled by position: the fields of SummaryRow and the columns of the SELECT must keep the
        // same order.
        return SummaryRow{result->getQString(0), result->getDouble(1), result->getQString(2), result->getInt(3),
                          result->getInt(4),     result->getDateTime(5)};
    }

    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<TracksTable> tracks;
};

class TracksTableTest : public ::testing::TestWithParam<Dialect>, public TracksFixture
{
protected:
    void SetUp() override
    {
        setUpTables(GetParam());
    }
    void TearDown() override
    {
        tearDownTables();
    }
};

// Stores a track, edits its row through the update calls, then stores the track again. The second
// store must overwrite class, priority and level, even the class set by updateObjectClass, but
// leave the confirmation mark, the timestamp and the duration as they were.
TEST_P(TracksTableTest, StoredAgainRefreshesClassPriorityAndLevelAndKeepsTimeMarkAndDuration)
{
    // 10:00:00.900 to 10:00:02.100 counts whole seconds of each end.
    Track track = makeTrack("t-1", utc(5, 10, 0, 0, 900), utc(5, 10, 0, 2, 100));
    const int columnId = store(track);
    auto row = summary(columnId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->objectClass, "drone");
    EXPECT_EQ(row->level, "medium");
    EXPECT_DOUBLE_EQ(row->priorityScore, 1.5);
    EXPECT_EQ(row->confirmationMark, 0);
    // The ends are only 1.2 s apart, but second 2 minus second 0 gives 2.
    EXPECT_EQ(row->duration, 2);
    EXPECT_EQ(row->timestamp.toUTC(), utc(5, 10, 0, 0, 900));

    tracks->updateConfirmation(columnId, ConfirmationMark::CONFIRMED);
    tracks->updateObjectClass(columnId, ObjectClass::HUMAN);
    row = summary(columnId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->confirmationMark, 1);
    EXPECT_EQ(row->objectClass, "human");

    // The track grew and was classified anew by the radar.
    qelcore::TrackPoint later;
    later.timestamp = utc(5, 10, 1, 0);
    // Placed at both ends, so that a row worked out anew would show 10:01:00 and a duration of 0
    // instead of the old values.
    track.points.push_front(later);
    track.points << later;
    track.objectClass = ObjectClass::CAR;
    track.priorityScore = 7.25;
    track.alarmLevel = AlarmLevel::CRITICAL;
    track.confirmMark = ConfirmationMark::UNPROCESSED;
    EXPECT_EQ(store(track), columnId);

    row = summary(columnId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->objectClass, "car");
    EXPECT_DOUBLE_EQ(row->priorityScore, 7.25);
    EXPECT_EQ(row->level, "critical");
    EXPECT_EQ(row->confirmationMark, 1);
    EXPECT_EQ(row->duration, 2);
    EXPECT_EQ(row->timestamp.toUTC(), utc(5, 10, 0, 0, 900));
    EXPECT_EQ(rowCount("tracks"), 1);
}

// An update that matches no row counts as no error. The table holds one track, so columnId + 100
// is an id without a row.
TEST_P(TracksTableTest, UpdatesOfATrackWithoutARowChangeNothingAndLogNothing)
{
    const int columnId = store(makeTrack("t-2", utc(5, 10, 0), utc(5, 10, 1)));
    LogCapture log;

    tracks->updateConfirmation(columnId + 100, ConfirmationMark::REJECTED);
    tracks->updateObjectClass(columnId + 100, ObjectClass::BOAT);

    EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_EQ(rowCount("tracks"), 1);
    const auto row = summary(columnId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->objectClass, "drone");
    EXPECT_EQ(row->confirmationMark, 0);
}

// The track is stored through the plain connection first, so there is a day to list and a mark to
// change; the empty list and the mark 0 thus come from the refused lock.
TEST_P(TracksTableTest, WithoutTheLockDatesAreEmptyAndUpdatesWriteNothing)
{
    const int columnId = store(makeTrack("t-3", utc(5, 10, 0), utc(5, 10, 1)));
    RecordingDatabase recording(*db);
    auto table = makeTracksTable(dialect(), &recording);
    recording.refuseLock(true);

    EXPECT_TRUE(table->loadDates({"radar-1", QTimeZone::utc()}).dates.empty());
    table->updateConfirmation(columnId, ConfirmationMark::CONFIRMED);
    recording.refuseLock(false);

    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(summary(columnId)->confirmationMark, 0);
}

// An unknown zone name makes an invalid QTimeZone, for which loadDates must give no days. The same
// call with UTC finds 5 March, which proves that the row was there.
TEST_P(TracksTableTest, ZoneWithoutIdentifierListsNoDays)
{
    store(makeTrack("t-6", utc(5, 12, 0), utc(5, 12, 1)));
    const QTimeZone invalid("No/Such'Zone");
    ASSERT_FALSE(invalid.isValid());

    EXPECT_TRUE(tracks->loadDates({"radar-1", invalid}).dates.empty());
    EXPECT_EQ(tracks->loadDates({"radar-1", QTimeZone::utc()}).dates, std::vector<QDate>{QDate(2024, 3, 5)});
}

TEST_P(TracksTableTest, ClearDeletesEveryRow)
{
    store(makeTrack("t-4", utc(5, 10, 0), utc(5, 10, 1)));
    store(makeTrack("t-5", utc(6, 10, 0), utc(6, 10, 1)));

    tracks->clear();

    EXPECT_EQ(rowCount("tracks"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TracksTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

// The days that hold tracks in a zone, newest first, whatever device the filter names. The times are far
// enough from midnight in every zone that the offset of today and of the stored day agree on the date.
struct DatesCase
{
    const char* name;
    const char* zone;
    std::vector<QDate> dates;
};

class TrackDatesTest : public ::testing::TestWithParam<std::tuple<Dialect, DatesCase>>, public TracksFixture
{
protected:
    void SetUp() override
    {
        setUpTables(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownTables();
    }
};

// Track a lies shortly before midnight UTC and c two hours after it, so their day depends on the
// zone; b and d keep theirs in all three.
TEST_P(TrackDatesTest, ListsDistinctDaysInTheZoneNewestFirst)
{
    const DatesCase& testCase = std::get<1>(GetParam());
    store(makeTrack("a", utc(5, 23, 30), utc(5, 23, 31)));
    store(makeTrack("b", utc(5, 12, 0), utc(5, 12, 1)));
    store(makeTrack("c", utc(7, 2, 0), utc(7, 2, 1)));
    Track otherDevice = makeTrack("d", utc(9, 12, 0), utc(9, 12, 1));
    // 9 March is expected although the query names radar-1, since the device doesn't narrow the
    // list.
    otherDevice.id.device = "radar-2";
    store(otherDevice);

    const auto info = tracks->loadDates({"radar-1", QTimeZone(testCase.zone)});

    EXPECT_EQ(info.dates, testCase.dates);
}

// In UTC, a and b both fall on 5 March and give one entry. Moscow is 3 hours ahead: a moves to
// 02:30 on 6 March while b stays on the 5th, so there are four days. New York is 5 hours behind: c
// moves back to 21:00 on 6 March, while a, at 18:30, shares the 5th with b.
INSTANTIATE_TEST_SUITE_P(
    Zones, TrackDatesTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            DatesCase{"Utc", "UTC", {QDate(2024, 3, 9), QDate(2024, 3, 7), QDate(2024, 3, 5)}},
            DatesCase{"EastOfUtc", "Europe/Moscow",
                      {QDate(2024, 3, 9), QDate(2024, 3, 7), QDate(2024, 3, 6), QDate(2024, 3, 5)}},
            DatesCase{"WestOfUtc", "America/New_York",
                      {QDate(2024, 3, 9), QDate(2024, 3, 6), QDate(2024, 3, 5)}})),
    [](const auto& info) {
        return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace tracks_table_test
} // namespace qel::archive::dao::tests
