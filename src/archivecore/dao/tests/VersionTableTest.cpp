/*
 * Checks the versions table in both dialects: reading, inserting, updating and clearing the schema
 * version, and what happens when the lock or the transaction is denied. The fixture supplies the
 * tables on a live connection. For the denied cases a second set of tables is built on a
 * RecordingDatabase over that connection, and the first set then shows that the stored state is
 * untouched.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/base/BaseVersionTable.h"

#include <gtest/gtest.h>

namespace qel::archive::dao::tests {
namespace {

enum class VersionWrite
{
    Insert,
    Update
};

struct VersionCase
{
    const char* name;
    std::optional<int> stored; // the schema version stored before the write
    VersionWrite write;
    int value;
    bool result;
    std::optional<int> after;
};

using VersionTableWrites = DialectCaseTest<VersionCase>;

// Runs one write against a known start and compares its result, the value read back and the row
// count. An empty after means that no row may exist, not even one with a default value.
TEST_P(VersionTableWrites, StoreReadAndKeepOneRowPerName)
{
    const auto& c = testCase();
    ASSERT_TRUE(tables.versions->init());
    if (c.stored) {
        ASSERT_TRUE(tables.versions->insertSchemaVersion(*c.stored));
    }
    EXPECT_EQ(tables.versions->currentSchemaVersion(), c.stored);

    const bool result = c.write == VersionWrite::Insert ? tables.versions->insertSchemaVersion(c.value)
                                                        : tables.versions->updateSchemaVersion(c.value);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(tables.versions->currentSchemaVersion(), c.after);
    EXPECT_EQ(rowCount("versions"), c.after ? 1 : 0);
}

// InsertWhenStored shows that an insert doesn't replace: 8 is refused and 7 stays. UpdateEmpty
// shows that an update doesn't create a row and still reports true, so true means that the
// statement ran, not that a version was stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTableWrites,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(VersionCase{"InsertIntoEmpty", std::nullopt, VersionWrite::Insert, 7, true, 7},
                                         VersionCase{"InsertWhenStored", 7, VersionWrite::Insert, 8, false, 7},
                                         VersionCase{"UpdateStored", 7, VersionWrite::Update, 9, true, 9},
                                         VersionCase{"UpdateEmpty", std::nullopt, VersionWrite::Update, 9, true,
                                                     std::nullopt})),
    dialectCaseName<VersionCase>);

using VersionTableTest = DialectTest;

TEST_P(VersionTableTest, InitOnExistingTableSucceedsAndKeepsRows)
{
    ASSERT_TRUE(tables.versions->init());
    ASSERT_TRUE(tables.versions->insertSchemaVersion(3));
    EXPECT_TRUE(tables.versions->init());
    EXPECT_EQ(tables.versions->currentSchemaVersion(), 3);
}

TEST_P(VersionTableTest, NamesAreKeptApartAndValuesStoredAsIntegers)
{
    ASSERT_TRUE(tables.versions->init());
    // insertVersion and getVersionValue take a name and are reached through the base class; the
    // reference cast throws if the table is of another type.
    auto& base = dynamic_cast<base::BaseVersionTable&>(*tables.versions);
    ASSERT_TRUE(base.insertVersion("other", 11));
    ASSERT_TRUE(tables.versions->insertSchemaVersion(4));
    EXPECT_EQ(base.getVersionValue("other"), 11);
    EXPECT_EQ(tables.versions->currentSchemaVersion(), 4);
    EXPECT_EQ(base.getVersionValue("missing"), std::nullopt);
    // Adding in SQL makes the database treat the value as a number: 11 + 1 gives 12.
    EXPECT_EQ(queryNumber("SELECT version_value + 1 FROM " + table("versions") + " WHERE version_name = 'other'"),
              12);
}

TEST_P(VersionTableTest, ClearDeletesEveryRow)
{
    ASSERT_TRUE(tables.versions->init());
    ASSERT_TRUE(tables.versions->insertSchemaVersion(5));
    tables.versions->clear();
    EXPECT_EQ(rowCount("versions"), 0);
    EXPECT_EQ(tables.versions->currentSchemaVersion(), std::nullopt);
}

TEST_P(VersionTableTest, WithoutTheLockReadsNothingAndWritesNothing)
{
    ASSERT_TRUE(tables.versions->init());
    ASSERT_TRUE(tables.versions->insertSchemaVersion(5));
    RecordingDatabase recording(*db);
    auto versions = makeTables(dialect(), &recording).versions;
    recording.refuseLock(true);

    EXPECT_EQ(versions->currentSchemaVersion(), std::nullopt);
    EXPECT_FALSE(versions->insertSchemaVersion(6));
    EXPECT_FALSE(versions->updateSchemaVersion(6));
    versions->clear();

    // The lock comes before the transaction and the SQL, so neither is reached.
    EXPECT_EQ(recording.begins(), 0);
    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(tables.versions->currentSchemaVersion(), 5);
}

TEST_P(VersionTableTest, WriteWhoseTransactionCannotBeginPreparesNothing)
{
    ASSERT_TRUE(tables.versions->init());
    RecordingDatabase recording(*db);
    auto versions = makeTables(dialect(), &recording).versions;
    recording.failBeginTransaction(true);

    EXPECT_FALSE(versions->insertSchemaVersion(6));
    EXPECT_FALSE(versions->updateSchemaVersion(6));

    EXPECT_TRUE(recording.preparedSql().empty());
    // A transaction that didn't begin has nothing to roll back.
    EXPECT_EQ(recording.rollbacks(), 0);
    EXPECT_EQ(tables.versions->currentSchemaVersion(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Dialects, VersionTableTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests
