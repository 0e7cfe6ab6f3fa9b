/*
 * Checks against the database's own catalogs that the archive's PostgreSQL schema exists with the
 * right owner, and that the tables and their indexes are created on both dialects. The schema
 * tests run on PostgreSQL alone and count on the fixture having made the schema before their body
 * starts. The table tests call initTables themselves, and both groups repeat the preparation on a
 * database that already has it.
 */
#include "DaoTestSupport.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

namespace qel::archive::dao::tests {
namespace {

using psql::PsqlArchiveSchema;

TEST(ArchiveSchemaNames, QualifyTablesWithTheSchema)
{
    EXPECT_EQ(PsqlArchiveSchema::schemaName(), "qel_archive");
    EXPECT_EQ(PsqlArchiveSchema::tableName("sources"), "qel_archive.sources");
}

// The schema only exists in PostgreSQL.
using ArchiveSchemaTest = DialectTest;

TEST_P(ArchiveSchemaTest, IsOwnedByTheLoginRoleAndCreatedAgainWithoutError)
{
    const std::string ownedByLoginRole =
        "SELECT COUNT(*) FROM pg_namespace WHERE nspname = 'qel_archive' "
        "AND nspowner = (SELECT oid FROM pg_roles WHERE rolname = CURRENT_USER)";
    EXPECT_EQ(queryNumber(ownedByLoginRole), 1);
    EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = 'qel_archive' "
                          "AND has_schema_privilege(CURRENT_USER, 'qel_archive', 'CREATE, USAGE')"),
              1);

    // The schema already exists here, so this call must succeed without creating it and leave its
    // owner as it was.
    EXPECT_TRUE(PsqlArchiveSchema::init(*db));
    EXPECT_EQ(queryNumber(ownedByLoginRole), 1);
}

TEST_P(ArchiveSchemaTest, FailsWhenTheSchemaCannotBeCreated)
{
    // Dropped before the transaction begins, so the rollback below does not bring the schema back
    // and the final count can be 0.
    ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA qel_archive CASCADE"));
    // A read-only transaction refuses CREATE SCHEMA as a role without the right would be refused.
    ASSERT_TRUE(db->beginTransaction());
    // Holds for the current transaction only, so it has to follow beginTransaction and ends with
    // the rollback.
    ASSERT_TRUE(db->createStatement()->execute("SET TRANSACTION READ ONLY"));

    EXPECT_FALSE(PsqlArchiveSchema::init(*db));

    // After a refused statement PostgreSQL rejects further queries in that transaction until it is
    // rolled back, the count below included.
    db->rollbackTransaction();
    EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM pg_namespace WHERE nspname = 'qel_archive'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ArchiveSchemaTest, ::testing::Values(Dialect::Postgres), dialectName);

using ArchiveTablesTest = DialectTest;

TEST_P(ArchiveTablesTest, AreCreatedWithTheirIndexesAndCreatedAgainWithoutError)
{
    initTables(tables);
    // Five names are shared; the index on sources and the two on telemetry differ by dialect.
    const std::vector<std::string> indexes = dialect() == Dialect::Postgres
        ? std::vector<std::string>{"version_name_index", "sources_source_id_indx", "msg_date_index",
                                   "msg_source_id_index", "telemetries_time_index", "telemetries_source_id_index",
                                   "segments_source_id_index", "hls_segments_source_id_index"}
        : std::vector<std::string>{"version_name_index", "source_unique_index", "msg_date_index",
                                   "msg_source_id_index", "telemetry_time_index", "telemetry_source_id_index",
                                   "segments_source_id_index", "hls_segments_source_id_index"};
    for (const auto& index : indexes) {
        // PostgreSQL allows the same index name in several schemas, hence the filter on
        // schemaname.
        const std::string query = dialect() == Dialect::Postgres
            ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'qel_archive' AND indexname = '" + index + "'"
            : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + index + "'";
        EXPECT_EQ(queryNumber(query), 1) << index;
    }
    for (const auto& name :
         {"versions", "sources", "broadcast_message", "radar_telemetry", "segments", "hls_segments"}) {
        EXPECT_EQ(rowCount(name), 0) << name;
    }
    initTables(tables);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ArchiveTablesTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests
