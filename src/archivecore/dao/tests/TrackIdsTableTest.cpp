/*
 * Checks how a track identity (source, unique, unit, device) is turned into an integer column id,
 * with the same test bodies run on SQLite and PostgreSQL. The fixture builds a table object on the
 * open test database; several tests add a second one on a RecordingDatabase around that database,
 * so that the statements it prepares can be counted and read. Locks shape the tests: ensureRow,
 * insert and findColumnId are called with the connection locked, ensureColumnIdWithTransaction and
 * rowCount without. A second suite stores one identity twice, where the two dialects leave
 * different row counts.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "core/db/qtbase/SelectResult.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qel::archive::dao::tests {
namespace track_ids_table_test {

using qelcore::TrackId;

// The table gets a plain pointer and does not own the database, so the database must outlive it.
// The tests keep to this by declaring a RecordingDatabase before the table built on it. Any
// dialect other than Sqlite gets the PostgreSQL table.
std::unique_ptr<TrackIdsTable> makeTrackIdsTable(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqliteTrackIdsTable>(database);
    }
    return std::make_unique<psql::PsqlTrackIdsTable>(database);
}

// The defaults let a test vary just source and unique; unit and device are given where they
// matter, as in the identities that differ by unit alone.
TrackId trackId(int source, const char* unique, const char* unit = "unit-1", const char* device = "radar-1")
{
    return TrackId{source, unique, unit, device};
}

// Has no gtest base of its own, so two suites with different parameter types can each combine it
// with their own TestWithParam.
class TrackIdsFixture : public DialectFixture
{
protected:
    void createTrackIds()
    {
        trackIds = makeTrackIdsTable(dialect(), db.get());
        ASSERT_TRUE(trackIds->init());
        // Twice: the creation only adds what is missing.
        ASSERT_TRUE(trackIds->init());
    }

    // The lock ends with the return, so the caller can go straight on to rowCount, which would
    // otherwise wait for it. It is taken on db even when the table sits on a RecordingDatabase,
    // since both use the same connection.
    std::optional<int> ensureLocked(TrackIdsTable& table, const TrackId& id)
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        return table.ensureColumnId(id);
    }

    std::unique_ptr<TrackIdsTable> trackIds;
};

class TrackIdsTableTest : public ::testing::TestWithParam<Dialect>, public TrackIdsFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
        // A failed ASSERT leaves just the helper it stands in, so SetUp has to look for the
        // failure itself before it uses db.
        if (!db || HasFatalFailure()) {
            return;
        }
        createTrackIds();
    }
    void TearDown() override
    {
        // The table holds a pointer to db, so it goes before the dialect is torn down.
        trackIds.reset();
        tearDownDialect();
    }
};

TEST_P(TrackIdsTableTest, NewIdentityGetsOneRowAndTheSameIdAgainWithoutAWrite)
{
    const auto id = ensureLocked(*trackIds, trackId(1, "t-1"));
    ASSERT_TRUE(id);
    EXPECT_EQ(rowCount("track_ids"), 1);

    // A new table object has seen no identity yet, so the equal id below must come from the stored
    // row and not from something the first object remembered.
    RecordingDatabase recording(*db);
    auto table = makeTrackIdsTable(dialect(), &recording);
    EXPECT_EQ(ensureLocked(*table, trackId(1, "t-1")), id);
    const auto prepared = recording.preparedSql();
    ASSERT_EQ(prepared.size(), 1u);
    // rfind with position 0 can match at the very start alone, which makes it a test for a prefix.
    // The one statement is therefore the lookup, and no insert followed.
    EXPECT_EQ(prepared[0].rfind("SELECT track_id, source, unique_id, unit, device FROM ", 0), 0u) << prepared[0];
    EXPECT_EQ(rowCount("track_ids"), 1);
}

// The insert tells the row it wrote: a new identity costs one lookup and one insert and is reported created.
TEST_P(TrackIdsTableTest, NewRowIsReportedCreatedWithoutASecondLookup)
{
    RecordingDatabase recording(*db);
    auto table = makeTrackIdsTable(dialect(), &recording);
    // The lock goes before the rows are counted on the same connection, which would wait for it.
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());

        const auto created = table->ensureRow(trackId(1, "t-1"));

        // Copied before findColumnId runs below, because that call prepares a lookup of its own
        // and would raise the count from 2 to 3.
        const auto prepared = recording.preparedSql();
        ASSERT_TRUE(created);
        EXPECT_TRUE(created->created);
        ASSERT_EQ(prepared.size(), 2u);
        EXPECT_EQ(prepared[0].rfind("SELECT track_id, source", 0), 0u) << prepared[0];
        EXPECT_EQ(prepared[1].rfind("INSERT ", 0), 0u) << prepared[1];
        EXPECT_EQ(table->findColumnId(trackId(1, "t-1")), created->columnId);
        // Forgets the statements so far, so that the 1 expected below counts the second ensureRow
        // by itself: a lookup that finds the row, and no insert.
        recording.resetCounts();

        const auto stored = table->ensureRow(trackId(1, "t-1"));
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->created);
        EXPECT_EQ(stored->columnId, created->columnId);
        EXPECT_EQ(recording.preparedSql().size(), 1u);
        // Another identity gets a row and a column id of its own.
        const auto other = table->ensureRow(trackId(1, "t-2"));
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->created);
        EXPECT_NE(other->columnId, created->columnId);
    }
    EXPECT_EQ(rowCount("track_ids"), 2);
}

TEST_P(TrackIdsTableTest, WithTransactionCommitsTheNewRowVisibleToAnotherConnection)
{
    // Called without a lock held: this variant takes the connection lock itself, as the test with
    // the refused lock shows.
    const auto id = trackIds->ensureColumnIdWithTransaction(trackId(2, "t-2"));
    ASSERT_TRUE(id);

    // A second connection sees committed rows only. Had the transaction been left open, the lookup
    // through it would find nothing.
    auto other = openConnection("DB for other");
    ASSERT_TRUE(other);
    auto otherTable = makeTrackIdsTable(dialect(), other.get());
    const auto lock = other->lockConnection(QEL_SOURCE_LOCATION());
    EXPECT_EQ(otherTable->findColumnId(trackId(2, "t-2")), id);
}

TEST_P(TrackIdsTableTest, WithoutTheLockNothingIsWrittenAndNothingOfItsOwnIsLogged)
{
    RecordingDatabase recording(*db);
    auto table = makeTrackIdsTable(dialect(), &recording);
    // From here each lock asked of the recorder is refused. Both calls must then give their empty
    // answer, nullopt or an empty list, before they prepare a statement.
    recording.refuseLock(true);
    LogCapture log;

    EXPECT_EQ(table->ensureColumnIdWithTransaction(trackId(3, "t-3")), std::nullopt);
    EXPECT_TRUE(table->findTrackIdRows({trackId(3, "t-3")}).empty());
    recording.refuseLock(false);

    // Counts just the message of the ensure call; what the refused lock itself may log is left out
    // of the check.
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Ensure column id for DB"), 0);
    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(rowCount("track_ids"), 0);
}

TEST_P(TrackIdsTableTest, FailedInsertRollsBackAndLogs)
{
    // A table whose check refuses the device: the lookup finds nothing and the insert then fails.
    trackIds.reset();
    {
        // Released at the end of the block, because ensureColumnIdWithTransaction further down
        // needs the lock for itself.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP TABLE " + table("track_ids")));
        // The column names stay those the lookup selects, so the SELECT still runs and the failure
        // comes at the insert.
        ASSERT_TRUE(db->createStatement()->execute(
            "CREATE TABLE " + table("track_ids")
            + " ( track_id INTEGER PRIMARY KEY, source INTEGER NOT NULL, unique_id TEXT NOT NULL, "
              "unit TEXT NOT NULL, device TEXT NOT NULL CHECK (device <> 'refused') )"));
    }
    // This local name hides the fixture's table(), so table names have to be built above this
    // line.
    auto table = makeTrackIdsTable(dialect(), db.get());
    LogCapture log;

    EXPECT_EQ(table->ensureColumnIdWithTransaction(trackId(4, "t-4", "unit-1", "refused")), std::nullopt);

    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Ensure column id for DB"), 1) << log.dump();
    EXPECT_EQ(rowCount("track_ids"), 0);
}

TEST_P(TrackIdsTableTest, FindTrackIdRowsGivesEachStoredIdentityOnceAndSkipsUnknownOnes)
{
    // The first two differ in the unit alone. A lookup that compared source and unique only would
    // give both the same id and fail the check below.
    const std::vector<TrackId> stored{trackId(1, "a"), trackId(1, "a", "unit-2"), trackId(2, "b", "u", "radar-2")};
    std::vector<int> ids;
    for (const auto& id : stored) {
        const auto columnId = trackIds->ensureColumnIdWithTransaction(id);
        ASSERT_TRUE(columnId);
        ids.push_back(*columnId);
    }
    // Identities differing in one part only are rows of their own.
    EXPECT_NE(ids[0], ids[1]);

    // Asked in another order than stored and with an unknown identity in between: four go in,
    // three rows come back.
    auto rows = trackIds->findTrackIdRows({stored[2], trackId(9, "missing"), stored[0], stored[1]});
    ASSERT_EQ(rows.size(), 3u);
    // No order is promised for the rows. Column ids grow with each insert, so sorting by them
    // restores the order of stored, and rows[i] can be compared with ids[i] and stored[i].
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.columnId < b.columnId; });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].columnId, ids[i]);
        EXPECT_EQ(rows[i].trackId, stored[i]);
    }
}

TEST_P(TrackIdsTableTest, FindTrackIdRowsOfNothingRunsNoStatement)
{
    // With one row stored, the empty answers below cannot be explained by an empty table.
    ASSERT_TRUE(trackIds->ensureColumnIdWithTransaction(trackId(1, "a")));
    RecordingDatabase recording(*db);
    auto table = makeTrackIdsTable(dialect(), &recording);

    EXPECT_TRUE(table->findTrackIdRows({}).empty());
    EXPECT_TRUE(table->findTrackIdRows({trackId(5, "none")}).empty());
    // The one statement belongs to the unknown identity; the empty list returned before preparing
    // any.
    EXPECT_EQ(recording.preparedSql().size(), 1u);
}

TEST_P(TrackIdsTableTest, ClearDeletesEveryRow)
{
    ASSERT_TRUE(trackIds->ensureColumnIdWithTransaction(trackId(1, "a")));
    ASSERT_TRUE(trackIds->ensureColumnIdWithTransaction(trackId(1, "b")));

    trackIds->clear();

    EXPECT_EQ(rowCount("track_ids"), 0);
    EXPECT_TRUE(trackIds->findTrackIdRows({trackId(1, "a"), trackId(1, "b")}).empty());
}

TEST_P(TrackIdsTableTest, IdentityLookupIsIndexedInBothDialects)
{
    // Each database lists its indexes in its own catalogue, and the PostgreSQL query also names
    // the schema. The index has the same name in both.
    const std::string sql = dialect() == Dialect::Sqlite
        ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'track_ids' "
          "AND name = 'ids_track_id_indx'"
        : "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'qel_archive' AND tablename = 'track_ids' "
          "AND indexname = 'ids_track_id_indx'";
    EXPECT_EQ(queryNumber(sql), 1);
    if (dialect() == Dialect::Sqlite) {
        // Every track written is looked up first: without the index each lookup reads the whole table.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto plan = db->createStatement()->runSelect(
            "EXPLAIN QUERY PLAN SELECT track_id FROM track_ids WHERE ( source = 1 AND unique_id = 'a' "
            "AND unit = 'unit-1' AND device = 'radar-1' )");
        ASSERT_TRUE(plan->next());
        // Column 3 of EXPLAIN QUERY PLAN holds the readable detail of a step, which names the
        // index when one is used. The first row is enough for a query on one table.
        EXPECT_NE(plan->getQString(3).toStdString().find("ids_track_id_indx"), std::string::npos)
            << plan->getQString(3).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackIdsTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

// A second insert of a stored identity: PostgreSQL's unique index keeps one row and the insert succeeds;
// SQLite has no such index and relies on the lookup before it.
struct RepeatedInsertCase
{
    const char* name;
    Dialect dialect;
    // Rows in track_ids after the same identity was inserted twice: 2 for SQLite, 1 for
    // PostgreSQL.
    long long rowsAfter;
};

class TrackIdsRepeatedInsert : public ::testing::TestWithParam<RepeatedInsertCase>, public TrackIdsFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam().dialect);
        if (!db || HasFatalFailure()) {
            return;
        }
        createTrackIds();
    }
    void TearDown() override
    {
        trackIds.reset();
        tearDownDialect();
    }
};

TEST_P(TrackIdsRepeatedInsert, SecondInsertSucceeds)
{
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(trackIds->insert(trackId(7, "t-7")));
        // Success here means that no error came up, not that a row was added; the row count below
        // tells the two apart.
        EXPECT_TRUE(trackIds->insert(trackId(7, "t-7")));
        EXPECT_TRUE(trackIds->findColumnId(trackId(7, "t-7")));
    }
    EXPECT_EQ(rowCount("track_ids"), GetParam().rowsAfter);
}

// PostgreSQL: another connection stored the identity between the lookup and the insert, which then does nothing
// and returns no row; the row found afterwards is the one answered, not created by this call.
class LookupMissingOnce : public psql::PsqlTrackIdsTable
{
public:
    using PsqlTrackIdsTable::PsqlTrackIdsTable;

    // Works because ensureRow looks up through this virtual method. Traced for t-7: the first call
    // answers nullopt, the insert meets the stored row and returns none, and the second call
    // reaches the real lookup and finds the id.
    std::optional<int> findColumnId(const TrackId& id) const override
    {
        if (missNext) {
            missNext = false;
            return std::nullopt;
        }
        return PsqlTrackIdsTable::findColumnId(id);
    }

    // Mutable because the overridden lookup is const and still has to note that its one miss is
    // used up.
    mutable bool missNext = true;
};

TEST_P(TrackIdsRepeatedInsert, IdentityStoredMeanwhileIsFoundAndNotReportedCreated)
{
    if (GetParam().dialect != Dialect::Postgres) {
        GTEST_SKIP() << "SQLite's process-wide lock keeps the lookup and the insert together";
    }
    // Plays the part of the other connection: the row is committed before the table under test
    // makes its first lookup.
    const auto stored = trackIds->ensureColumnIdWithTransaction(trackId(7, "t-7"));
    ASSERT_TRUE(stored);
    LookupMissingOnce table(db.get());
    // The lock goes before the rows are counted on the same connection, which would wait for it.
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());

        const auto ensured = table.ensureRow(trackId(7, "t-7"));

        ASSERT_TRUE(ensured);
        EXPECT_FALSE(ensured->created);
        EXPECT_EQ(ensured->columnId, *stored);
    }
    EXPECT_EQ(rowCount("track_ids"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackIdsRepeatedInsert,
                         ::testing::Values(RepeatedInsertCase{"Sqlite", Dialect::Sqlite, 2},
                                           RepeatedInsertCase{"Postgres", Dialect::Postgres, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace track_ids_table_test
} // namespace qel::archive::dao::tests
