/*
 * Checks the classifications table on SQLite and PostgreSQL with the same cases. The fixture first
 * stores one identity through the track ids table, and its column id is the key under which events
 * are written, updated, selected and removed. Results come back through select, or as a row count
 * taken by plain SQL that goes past the table under test. One case puts a RecordingDatabase
 * between a second table object and the connection to see what happens while the lock is refused.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/psql/PsqlClassificationsTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteClassificationsTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qel::archive::dao::tests {
namespace classifications_table_test {

using qelcore::ClassificationEvent;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;

// The shared fixture's Tables record has no classifications table, so it is made here. The pointer
// may be the real connection or a RecordingDatabase wrapped around it.
std::unique_ptr<ClassificationsTable> makeClassificationsTable(Dialect dialect,
                                                               gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqliteClassificationsTable>(database);
    }
    return std::make_unique<psql::PsqlClassificationsTable>(database);
}

// Puts written and read events into one common order, so that no comparison depends on the order
// select returns. Events are grouped by unit type, then sorted by time: the radar events at 120 ms
// and 5 s stand together, although the camera event at 3 s lies between them.
std::vector<ClassificationEvent> byUnitThenTime(const QList<ClassificationEvent>& events)
{
    std::vector<ClassificationEvent> sorted(events.begin(), events.end());
    std::sort(sorted.begin(), sorted.end(), [](const ClassificationEvent& a, const ClassificationEvent& b) {
        return std::tie(a.unitType, a.timestamp) < std::tie(b.unitType, b.timestamp);
    });
    return sorted;
}

class ClassificationsTableTest : public ::testing::TestWithParam<Dialect>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
        // An ASSERT in setUpDialect returns only from that function, and db stays null when no
        // connection was opened, so both are checked before db is used.
        if (!db || HasFatalFailure()) {
            return;
        }
        if (dialect() == Dialect::Sqlite) {
            trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(db.get());
        } else {
            trackIds = std::make_unique<psql::PsqlTrackIdsTable>(db.get());
        }
        classifications = makeClassificationsTable(dialect(), db.get());
        // Track ids come first because event rows depend on them: deleting an identity also
        // deletes its events.
        ASSERT_TRUE(trackIds->init());
        ASSERT_TRUE(classifications->init());
        // Twice: the creation only adds what is missing.
        ASSERT_TRUE(classifications->init());
        const auto id = trackIds->ensureColumnIdWithTransaction({1, "t-1", "unit-1", "radar-1"});
        ASSERT_TRUE(id);
        columnId = *id;
    }
    void TearDown() override
    {
        // The tables were built on db's raw pointer, so they go before tearDownDialect closes the
        // connection.
        classifications.reset();
        trackIds.reset();
        tearDownDialect();
    }

    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<ClassificationsTable> classifications;
    // The track_id value of the identity stored in SetUp; events are written under it.
    int columnId = 0;
};

const QList<ClassificationEvent> radarAndCamera{{ObjectClass::DRONE, DeviceUnitType::RADAR, T0.addMSecs(120)},
                                                {ObjectClass::CAR, DeviceUnitType::CAMERA, T0.addSecs(3)},
                                                {ObjectClass::HUMAN, DeviceUnitType::RADAR, T0.addSecs(5)}};

TEST_P(ClassificationsTableTest, EventsAreReadBackWithTheirClassUnitAndTime)
{
    classifications->insertWithTransaction(radarAndCamera, columnId);

    const auto read = byUnitThenTime(classifications->select(columnId));
    const auto expected = byUnitThenTime(radarAndCamera);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].timestamp.toUTC(), expected[i].timestamp);
        EXPECT_EQ(read[i], expected[i]) << "event " << i;
    }
    EXPECT_TRUE(classifications->select(columnId + 100).isEmpty());
}

TEST_P(ClassificationsTableTest, OperatorEventIsUpdatedOnlyWhereItExistsAndRemovedByUnitType)
{
    const ClassificationEvent byOperator{ObjectClass::BOAT, DeviceUnitType::OPERATOR, T0.addSecs(10)};
    // With no operator row stored yet, the update must not insert one, so the count stays 0.
    classifications->updateWithUnitType(byOperator, columnId);
    EXPECT_EQ(rowCount("classifications"), 0);

    classifications->insertWithTransaction(radarAndCamera, columnId);
    classifications->insertWithTransaction({byOperator}, columnId);
    // Class and time both differ from the stored operator event; the row is found by unit type and
    // column id alone.
    const ClassificationEvent changed{ObjectClass::SHIP, DeviceUnitType::OPERATOR, T0.addSecs(20)};
    classifications->updateWithUnitType(changed, columnId);
    auto read = byUnitThenTime(classifications->select(columnId));
    // Three events plus the operator's make 4, and the update replaces one without adding a fifth.
    ASSERT_EQ(read.size(), 4u);
    // Front and back rely on the enum's order: RADAR has to sort before CAMERA, and OPERATOR after
    // both.
    EXPECT_EQ(read.back(), changed);
    EXPECT_EQ(read.front(), radarAndCamera[0]);

    // Capturing starts before the first remove and covers the second, which finds no row and must
    // not log an error for that.
    LogCapture log;
    classifications->remove(DeviceUnitType::OPERATOR, columnId);
    read = byUnitThenTime(classifications->select(columnId));
    EXPECT_EQ(read, byUnitThenTime(radarAndCamera));
    classifications->remove(DeviceUnitType::OPERATOR, columnId);
    EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
}

TEST_P(ClassificationsTableTest, EmptyListWritesNothingAndWithoutTheLockNothingIsTouched)
{
    classifications->insertWithTransaction({}, columnId);
    EXPECT_EQ(rowCount("classifications"), 0);
    classifications->insertWithTransaction(radarAndCamera, columnId);

    RecordingDatabase recording(*db);
    auto table = makeClassificationsTable(dialect(), &recording);
    recording.refuseLock(true);
    // Three rows are stored, yet select gives an empty list: to the caller a refused lock looks
    // the same as no events.
    EXPECT_TRUE(table->select(columnId).isEmpty());
    table->remove(DeviceUnitType::RADAR, columnId);
    table->insertWithTransaction(radarAndCamera, columnId);
    table->clear();
    recording.refuseLock(false);

    // No statement was even prepared, so each call gave up before reaching SQL. The count below
    // goes through db, not the recording wrapper.
    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(rowCount("classifications"), 3);
}

TEST_P(ClassificationsTableTest, DeletedIdentityTakesItsEventsAndClearTakesTheRest)
{
    if (dialect() == Dialect::Sqlite) {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("PRAGMA foreign_keys = ON"));
    }
    const auto other = trackIds->ensureColumnIdWithTransaction({1, "t-2", "unit-1", "radar-1"});
    ASSERT_TRUE(other);
    classifications->insertWithTransaction(radarAndCamera, columnId);
    classifications->insertWithTransaction({radarAndCamera[0]}, *other);
    {
        // The identity is deleted by plain SQL, so its events can only disappear through the
        // database's own cascade. The block ends the lock before select is called.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DELETE FROM " + table("track_ids") + " WHERE track_id = "
                                                   + std::to_string(columnId)));
    }
    EXPECT_TRUE(classifications->select(columnId).isEmpty());
    EXPECT_EQ(classifications->select(*other).size(), 1);

    classifications->clear();
    EXPECT_EQ(rowCount("classifications"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ClassificationsTableTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace classifications_table_test
} // namespace qel::archive::dao::tests
