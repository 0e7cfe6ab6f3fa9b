/*
 * Runs the SQLite and PostgreSQL points tables through the same tests. The fixture creates the
 * identity table, then the points table, and registers one identity whose id owns the points that
 * append() writes. Tests read back through select(), the per-track count or plain SQL, so
 * numbering and values are checked apart from the code that wrote them. A derived fixture adds a
 * check of the geometry column that runs on PostgreSQL alone.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlPointsTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqlitePointsTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qel::archive::dao::tests {
namespace points_table_test {

using qelcore::TrackPoint;

// Takes the database as a plain pointer, so a test can pass a RecordingDatabase in place of the
// fixture's own. The caller keeps that database alive for as long as the table is used.
std::unique_ptr<PointsTable> makePointsTable(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqlitePointsTable>(database);
    }
    return std::make_unique<psql::PsqlPointsTable>(database);
}

// Every value of the point differs, so that a column read into the wrong field shows.
TrackPoint makePoint(int n)
{
    TrackPoint point;
    // Steps of 1500 ms mean that two neighbouring points cannot both fall on a whole second, so
    // lost milliseconds show. For n = 2 the offset is 3007 ms.
    point.timestamp = T0.addMSecs(1500 * n + 7);
    // QGeoCoordinate takes the latitude first: n = 0 is latitude 10.5, longitude 20.25, altitude
    // 100. The geometry test relies on these numbers.
    point.coord = QGeoCoordinate(10.5 + n, 20.25 + n, 100.0 + n);
    // For n = 0 the fields from here to the meter run from 1.0 to 14.0 without a repeat.
    point.geometry = {1.0 + n, 2.0 + n, 3.0 + n, 4.0 + n, 5.0 + n, 6.0 + n, 7.0 + n};
    point.velocity = {8.0 + n, 9.0 + n, 10.0 + n, 11.0 + n, 12.0 + n};
    point.meter = {13.0 + n, 14.0 + n};
    return point;
}

class PointsTableTest : public ::testing::TestWithParam<Dialect>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
        // A fatal assertion inside setUpDialect() only leaves that function, so the failure has to
        // be looked up here before the database is used.
        if (!db || HasFatalFailure()) {
            return;
        }
        if (dialect() == Dialect::Sqlite) {
            trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(db.get());
        } else {
            trackIds = std::make_unique<psql::PsqlTrackIdsTable>(db.get());
        }
        points = makePointsTable(dialect(), db.get());
        // Identities come first, since the points hang on them: deleting an identity takes its
        // points along.
        ASSERT_TRUE(trackIds->init());
        ASSERT_TRUE(points->init());
        // Twice: the creation only adds what is missing.
        ASSERT_TRUE(points->init());
        const auto id = trackIds->ensureColumnIdWithTransaction({1, "t-1", "unit-1", "radar-1"});
        ASSERT_TRUE(id);
        columnId = *id;
    }
    void TearDown() override
    {
        // Both tables were built on the fixture's database, so they go before it is torn down.
        points.reset();
        trackIds.reset();
        tearDownDialect();
    }

    // As the inserter writes: under the lock, in one transaction, numbered after the stored points.
    bool append(const QVector<TrackPoint>& list, int startIndex)
    {
        // The lock is declared before the transaction, so on every way out the transaction ends
        // first, while the connection is still held.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        qel::db::Transaction transaction(db.get());
        if (!points->insert(list, columnId, startIndex)) {
            // Leaves without a commit, so the points of a failed batch are not kept;
            // BadPointFailsTheWholeBatch checks this.
            return false;
        }
        return transaction.commit();
    }

    std::optional<int> count(int id)
    {
        // pointsCountForTrack() is called with the lock already held, whereas select() takes it
        // for itself.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        return points->pointsCountForTrack(id);
    }

    std::vector<int> storedIndexes()
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        // Reads the column directly, over all tracks and in ascending order. Equal indexes each
        // give an entry, which lets the tests see duplicates.
        const auto result = db->createStatement()->runSelect("SELECT point_index FROM " + table("points")
                                                             + " ORDER BY point_index");
        std::vector<int> indexes;
        while (result->next()) {
            indexes.push_back(result->getInt(0));
        }
        return indexes;
    }

    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<PointsTable> points;
    int columnId = 0;
};

TEST_P(PointsTableTest, PointsAreNumberedFromTheStartIndexAndReadBackWhole)
{
    const QVector<TrackPoint> list{makePoint(0), makePoint(1), makePoint(2)};
    // A start other than 0 tells numbering from the argument apart from counting within the list:
    // three points from 5 give 5, 6, 7.
    ASSERT_TRUE(append(list, 5));

    EXPECT_EQ(storedIndexes(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(count(columnId), 3);
    const auto read = points->select(columnId);
    ASSERT_EQ(read.size(), list.size());
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_EQ(read[i].timestamp.toUTC(), list[i].timestamp);
        // A coordinate whose altitude was not restored would be two-dimensional.
        EXPECT_EQ(read[i].coord.type(), QGeoCoordinate::Coordinate3D);
        EXPECT_EQ(read[i], list[i]) << "point " << i;
    }
}

// Numbers at the edges of their types come back bit for bit: PostgreSQL gets a batch as one statement of arrays
// in text form, where a lost digit would show.
TEST_P(PointsTableTest, ExtremeNumbersOfABatchReadBackExactly)
{
    using limits = std::numeric_limits<double>;
    const std::vector<double> extremes = {limits::max(),      -limits::max(), limits::min(), limits::denorm_min(),
                                          -0.0,               0.1 + 0.2,      1e-300,        123456789.123456789,
                                          limits::infinity(), -limits::infinity()};
    QVector<TrackPoint> list;
    for (std::size_t i = 0; i < extremes.size(); ++i) {
        TrackPoint point = makePoint(static_cast<int>(i));
        // Coordinates stay valid (the geometry is made of them); every other number takes the extreme.
        point.coord.setAltitude(extremes[i]);
        // The second field takes the negated value, so a row holds both signs of its extreme. For
        // the entry -0.0 that makes it a positive zero.
        point.geometry = {extremes[i], -extremes[i], extremes[i], extremes[i], extremes[i], extremes[i], extremes[i]};
        point.velocity = {extremes[i], extremes[i], extremes[i], extremes[i], extremes[i]};
        point.meter = {extremes[i], -extremes[i]};
        list << point;
    }
    // The last index one short of the type's largest, which numbering after it would pass.
    const int start = std::numeric_limits<int>::max() - static_cast<int>(extremes.size());
    // With ten extremes the start is 2147483637, so the points take the indexes 2147483637 to
    // 2147483646.
    ASSERT_TRUE(append(list, start));

    const auto read = points->select(columnId);
    ASSERT_EQ(read.size(), list.size());
    // SQLite keeps a negative zero as an integer 0; every other value, and on PostgreSQL every bit, comes back.
    const bool keepsZeroSign = dialect() == Dialect::Postgres;
    const auto same = [keepsZeroSign](double left, double right) {
        // Compares bytes because == takes 0.0 and -0.0 for equal, which would hide a lost sign.
        // The second clause admits that one difference where the sign is not kept.
        return std::memcmp(&left, &right, sizeof left) == 0 || (!keepsZeroSign && left == 0.0 && right == 0.0);
    };
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_TRUE(same(read[i].coord.altitude(), list[i].coord.altitude())) << read[i].coord.altitude();
        EXPECT_TRUE(same(read[i].geometry.y, list[i].geometry.y)) << read[i].geometry.y;
        EXPECT_TRUE(same(read[i].geometry.elevation, list[i].geometry.elevation));
        EXPECT_TRUE(same(read[i].velocity.vfull, list[i].velocity.vfull));
        EXPECT_TRUE(same(read[i].meter.rcs, list[i].meter.rcs)) << read[i].meter.rcs;
        EXPECT_EQ(read[i].timestamp, list[i].timestamp);
    }
    // The indexes are sorted, so the last one is the highest: start + 9.
    EXPECT_EQ(storedIndexes().back(), std::numeric_limits<int>::max() - 1);
}

// A point without a time is refused by its column: the batch fails whole and the transaction keeps nothing.
TEST_P(PointsTableTest, BadPointFailsTheWholeBatch)
{
    QVector<TrackPoint> list{makePoint(0), makePoint(1), makePoint(2)};
    // The bad point sits in the middle, so a batch written point by point and not undone would
    // leave the first one behind.
    list[1].timestamp = QDateTime();
    EXPECT_FALSE(append(list, 0));
    EXPECT_EQ(count(columnId), 0);

    // The same list with a time now goes in on the same connection. Exactly 0, 1, 2 afterwards
    // shows that the failed attempt left neither rows nor a broken transaction.
    list[1].timestamp = T0;
    ASSERT_TRUE(append(list, 0));
    EXPECT_EQ(storedIndexes(), (std::vector<int>{0, 1, 2}));
}

TEST_P(PointsTableTest, EmptyListWritesNothingAndATrackWithoutPointsCountsZero)
{
    // An empty list counts as success, so append() goes on to commit a transaction without rows.
    EXPECT_TRUE(append({}, 0));
    EXPECT_EQ(count(columnId), 0);
    // An id that no identity was registered for gives a count of 0, not an empty optional.
    EXPECT_EQ(count(columnId + 100), 0);
    EXPECT_TRUE(points->select(columnId).isEmpty());
}

TEST_P(PointsTableTest, SameListTwiceKeepsBothCopies)
{
    const QVector<TrackPoint> list{makePoint(0), makePoint(1)};
    ASSERT_TRUE(append(list, 0));
    ASSERT_TRUE(append(list, 0));
    // The table sets no uniqueness on track and index. Whoever inserts has to choose a start index
    // after the stored points.
    EXPECT_EQ(storedIndexes(), (std::vector<int>{0, 0, 1, 1}));
}

TEST_P(PointsTableTest, WithoutTheLockSelectGivesNothing)
{
    ASSERT_TRUE(append({makePoint(0)}, 0));
    RecordingDatabase recording(*db);
    auto table = makePointsTable(dialect(), &recording);
    // Refused only once the table exists, so the calls below are what meets the refusal.
    recording.refuseLock(true);

    EXPECT_TRUE(table->select(columnId).isEmpty());
    table->clear();
    recording.refuseLock(false);

    EXPECT_TRUE(recording.preparedSql().empty());
    // preparedSql() does not list SQL passed straight to execute(), so the surviving row is what
    // proves that clear() deleted nothing.
    EXPECT_EQ(rowCount("points"), 1);
}

TEST_P(PointsTableTest, DeletedIdentityTakesItsPointsAndClearTakesTheRest)
{
    if (dialect() == Dialect::Sqlite) {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        // SQLite enforces foreign keys only when this is switched on for the connection, and
        // ignores the switch inside a transaction, so it comes before the inserts.
        ASSERT_TRUE(db->createStatement()->execute("PRAGMA foreign_keys = ON"));
    }
    ASSERT_TRUE(append({makePoint(0), makePoint(1)}, 0));
    const auto other = trackIds->ensureColumnIdWithTransaction({1, "t-2", "unit-1", "radar-1"});
    ASSERT_TRUE(other);
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        qel::db::Transaction transaction(db.get());
        // Inserted by hand because append() writes under the fixture's columnId.
        ASSERT_TRUE(points->insert({makePoint(3)}, *other, 0));
        ASSERT_TRUE(transaction.commit());
        // Deletes with plain SQL and after the commit, so it is the database itself that has to
        // remove the points.
        ASSERT_TRUE(db->createStatement()->execute("DELETE FROM " + table("track_ids") + " WHERE track_id = "
                                                   + std::to_string(columnId)));
    }
    EXPECT_EQ(count(columnId), 0);
    // The other track keeps its point, which also leaves clear() something to delete.
    EXPECT_EQ(count(*other), 1);

    points->clear();
    EXPECT_EQ(rowCount("points"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PointsTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

// A suite of its own, so that it can be instantiated for PostgreSQL alone. The tests of
// PointsTableTest belong to that suite and are not run again here.
class PsqlPointsTableTest : public PointsTableTest
{
};

TEST_P(PsqlPointsTableTest, GeometryIsLongitudeThenLatitudeInAGistIndex)
{
    ASSERT_TRUE(append({makePoint(0)}, 0));
    // Taken after append() has returned, since append() takes the same lock itself.
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    auto result = db->createStatement()->runSelect("SELECT ST_X(geometry_point), ST_Y(geometry_point), "
                                                   "ST_NDims(geometry_point), ST_SRID(geometry_point) FROM "
                                                   + table("points"));
    ASSERT_TRUE(result->next());
    // X is the longitude and Y the latitude, the reverse of the order in QGeoCoordinate. Two
    // dimensions mean that the altitude is not part of the geometry, and SRID 0 that no reference
    // system is assigned.
    EXPECT_DOUBLE_EQ(result->getDouble(0), 20.25);
    EXPECT_DOUBLE_EQ(result->getDouble(1), 10.5);
    EXPECT_EQ(result->getInt(2), 2);
    EXPECT_EQ(result->getInt(3), 0);

    result = db->createStatement()->runSelect("SELECT indexdef FROM pg_indexes WHERE schemaname = 'qel_archive' "
                                              "AND indexname = 'points_geometry_point_index'");
    // No row here means that no index of that name exists in the schema.
    ASSERT_TRUE(result->next());
    EXPECT_NE(result->getString(0).find("USING gist"), std::string::npos) << result->getString(0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PsqlPointsTableTest, ::testing::Values(Dialect::Postgres),
                         [](const auto& info) { return std::string(dialectName(info)); });

} // namespace points_table_test
} // namespace qel::archive::dao::tests
