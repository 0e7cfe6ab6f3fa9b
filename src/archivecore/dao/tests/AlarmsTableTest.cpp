/*
 * Checks the alarms table against a database in both SQL dialects. The fixture creates the
 * identities table and the alarms table on one connection and registers one identity, whose id the
 * cases use for their alarms. Writes go through append(), which adds the lock and the transaction,
 * and results are read through the table or by plain SQL. A recording wrapper around the database
 * shows what happens when the lock is refused.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlAlarmsTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteAlarmsTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qel::archive::dao::tests {
namespace alarms_table_test {

using qelcore::AlarmEvent;
using qelcore::AlarmLevel;

// Takes any database, so a case can build a second table over a RecordingDatabase beside the
// fixture's own.
std::unique_ptr<AlarmsTable> makeAlarmsTable(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqliteAlarmsTable>(database);
    }
    return std::make_unique<psql::PsqlAlarmsTable>(database);
}

// Lets a case compare by position without relying on the order in which select() returns rows.
// Events with equal times keep the order they came in.
std::vector<AlarmEvent> sortedByTime(const QList<AlarmEvent>& events)
{
    std::vector<AlarmEvent> sorted(events.begin(), events.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AlarmEvent& a, const AlarmEvent& b) { return a.timestamp < b.timestamp; });
    return sorted;
}

class AlarmsTableTest : public ::testing::TestWithParam<Dialect>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
        // A fatal failure inside setUpDialect() ends that helper alone, so it has to be checked
        // here before db is used.
        if (!db || HasFatalFailure()) {
            return;
        }
        if (dialect() == Dialect::Sqlite) {
            trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(db.get());
        } else {
            trackIds = std::make_unique<psql::PsqlTrackIdsTable>(db.get());
        }
        alarms = makeAlarmsTable(dialect(), db.get());
        // The identities table has to exist first, because the alarms refer to its rows.
        ASSERT_TRUE(trackIds->init());
        ASSERT_TRUE(alarms->init());
        // Twice: the creation only adds what is missing.
        ASSERT_TRUE(alarms->init());
        const auto id = trackIds->ensureColumnIdWithTransaction({1, "t-1", "unit-1", "radar-1"});
        ASSERT_TRUE(id);
        columnId = *id;
    }
    void TearDown() override
    {
        // The tables work on the fixture's connection through a plain pointer, so they go before
        // the connection is torn down.
        alarms.reset();
        trackIds.reset();
        tearDownDialect();
    }

    // Stores one batch as a unit. On failure it returns without a commit, and the transaction's
    // end discards what the batch had written. The transaction is declared after the lock, so it
    // ends while the lock is still held.
    bool append(const QList<AlarmEvent>& events, int id)
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        qel::db::Transaction transaction(db.get());
        if (!alarms->insert(events, id)) {
            return false;
        }
        return transaction.commit();
    }

    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<AlarmsTable> alarms;
    int columnId = 0;
};

TEST_P(AlarmsTableTest, EventsAreStoredAsLevelTextsAndReadBackAsTheyWere)
{
    // The 250 ms show that fractions of a second survive, and the levels and scores differ so that
    // swapped columns would be noticed.
    const QList<AlarmEvent> events{{AlarmLevel::NONE, AlarmLevel::HIGH, T0.addMSecs(250), 3.5},
                                   {AlarmLevel::HIGH, AlarmLevel::CRITICAL, T0.addSecs(4), 9.0},
                                   {AlarmLevel::CRITICAL, AlarmLevel::MEDIUM, T0.addSecs(9), 0.25}};
    ASSERT_TRUE(append(events, columnId));

    {
        // The block ends the lock before select() takes its own. The raw texts are read because a
        // round trip alone would not show how levels are stored.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto result = db->createStatement()->runSelect(
            "SELECT alarm_previous_level, alarm_current_level FROM " + table("alarms") + " ORDER BY alarm_timestamp");
        ASSERT_TRUE(result->next());
        EXPECT_EQ(result->getQString(0), "none");
        EXPECT_EQ(result->getQString(1), "high");
    }
    const auto read = sortedByTime(alarms->select(columnId));
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].timestamp.toUTC(), events[static_cast<int>(i)].timestamp);
        EXPECT_EQ(read[i], events[static_cast<int>(i)]) << "event " << i;
    }
}

// An event without a time: PostgreSQL's column takes NULL, and the event is stored so beside its batch's others
// and reads back without one; SQLite's column refuses it, and the batch keeps nothing.
TEST_P(AlarmsTableTest, EventWithoutATimeIsStoredAsNullInItsBatchOrFailsItWhole)
{
    // The odd scores serve two ends: -0.5 marks the event without a time, and 1e300 checks that a
    // very large double is stored.
    const QList<AlarmEvent> events{{AlarmLevel::NONE, AlarmLevel::HIGH, T0, 3.5},
                                   {AlarmLevel::HIGH, AlarmLevel::CRITICAL, QDateTime(), -0.5},
                                   {AlarmLevel::CRITICAL, AlarmLevel::MEDIUM, T0.addSecs(9), 1e300}};
    if (dialect() == Dialect::Sqlite) {
        EXPECT_FALSE(append(events, columnId));
        // The first event is valid, so an empty result shows that the whole batch was undone.
        EXPECT_TRUE(alarms->select(columnId).isEmpty());
        return;
    }
    ASSERT_TRUE(append(events, columnId));

    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto result = db->createStatement()->runSelect("SELECT COUNT(*) FROM " + table("alarms")
                                                             + " WHERE alarm_timestamp IS NULL");
        ASSERT_TRUE(result->next());
        EXPECT_EQ(result->getInt(0), 1);
    }
    const auto read = alarms->select(columnId);
    ASSERT_EQ(read.size(), 3);
    // The event is found by its invalid time, not by position, as the order of the rows is not
    // assumed.
    const auto untimed = std::find_if(read.begin(), read.end(), [](const AlarmEvent& e) { return !e.timestamp.isValid(); });
    ASSERT_NE(untimed, read.end());
    EXPECT_EQ(untimed->priorityScore, -0.5);
    EXPECT_EQ(untimed->currentLevel, AlarmLevel::CRITICAL);
}

TEST_P(AlarmsTableTest, SameListTwiceIsStoredTwiceAndAnEmptyListWritesNothing)
{
    const QList<AlarmEvent> events{{AlarmLevel::NONE, AlarmLevel::MEDIUM, T0, 1.0}};
    // An empty batch counts as success, and the row count of 0 confirms that nothing was written.
    ASSERT_TRUE(append({}, columnId));
    EXPECT_EQ(rowCount("alarms"), 0);
    ASSERT_TRUE(append(events, columnId));
    ASSERT_TRUE(append(events, columnId));
    EXPECT_EQ(alarms->select(columnId).size(), 2);
    // The setup registered a single identity, so this id belongs to no track and must give an
    // empty list, not a failure.
    EXPECT_TRUE(alarms->select(columnId + 100).isEmpty());
}

TEST_P(AlarmsTableTest, WithoutTheLockSelectAndClearTouchNothing)
{
    ASSERT_TRUE(append({{AlarmLevel::NONE, AlarmLevel::MEDIUM, T0, 1.0}}, columnId));
    RecordingDatabase recording(*db);
    // Inside this case the local table hides the helper of the same name that the other cases use
    // for table names.
    auto table = makeAlarmsTable(dialect(), &recording);
    recording.refuseLock(true);

    EXPECT_TRUE(table->select(columnId).isEmpty());
    table->clear();
    recording.refuseLock(false);

    // An empty list of prepared statements proves that both calls gave up before reaching the
    // database; the row count then goes through the real connection.
    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(rowCount("alarms"), 1);
}

TEST_P(AlarmsTableTest, DeletedIdentityTakesItsAlarmsAndClearTakesTheRest)
{
    // SQLite enforces foreign keys per connection, and the cascade tested below depends on it. The
    // fixture creates its tables without the provider that would switch this on.
    if (dialect() == Dialect::Sqlite) {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("PRAGMA foreign_keys = ON"));
    }
    const auto other = trackIds->ensureColumnIdWithTransaction({1, "t-2", "unit-1", "radar-1"});
    ASSERT_TRUE(other);
    ASSERT_TRUE(append({{AlarmLevel::NONE, AlarmLevel::MEDIUM, T0, 1.0}}, columnId));
    ASSERT_TRUE(append({{AlarmLevel::NONE, AlarmLevel::HIGH, T0, 2.0}}, *other));
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DELETE FROM " + table("track_ids") + " WHERE track_id = "
                                                   + std::to_string(columnId)));
    }
    // One alarm was stored for each identity. Deleting the first identity takes its alarm along
    // and leaves the other's, which clear() then removes.
    EXPECT_TRUE(alarms->select(columnId).isEmpty());
    EXPECT_EQ(alarms->select(*other).size(), 1);

    alarms->clear();
    EXPECT_EQ(rowCount("alarms"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AlarmsTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace alarms_table_test
} // namespace qel::archive::dao::tests
