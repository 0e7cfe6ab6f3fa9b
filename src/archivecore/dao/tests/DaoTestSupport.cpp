/*
 * Gives the table tests a database of the chosen dialect, a connection to it and one set of table
 * objects on that connection. Set-up goes from database to connection to tables, and tear-down
 * releases them in reverse. The remaining helpers work on the main connection with plain SQL, so a
 * test can check or change rows without going through the table classes and their caches.
 */
#include "DaoTestSupport.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlBroadcastMessagesTable.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"
#include "archivecore/dao/psql/PsqlSegmentsTable.h"
#include "archivecore/dao/psql/PsqlTelemetryTable.h"
#include "archivecore/dao/psql/PsqlVersionTable.h"
#include "archivecore/dao/sqlite/SqliteBroadcastMessagesTable.h"
#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"
#include "archivecore/dao/sqlite/SqliteHlsSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteTelemetryTable.h"
#include "archivecore/dao/sqlite/SqliteVersionTable.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::tests {

// Builds the table objects only; creating the tables in the database is left to initTables. The
// connection is passed as a bare pointer, so the caller keeps owning it and must release the
// tables first.
Tables makeTables(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    Tables tables;
    if (dialect == Dialect::Sqlite) {
        tables.versions = std::make_unique<sqlite::SqliteVersionTable>(database);
        tables.sources = std::make_unique<sqlite::SqliteDeviceSourcesTable>(database);
        tables.broadcastMessages = std::make_unique<sqlite::SqliteBroadcastMessagesTable>(database);
        tables.telemetry = std::make_unique<sqlite::SqliteTelemetryTable>(database);
        tables.segments = std::make_unique<sqlite::SqliteSegmentsTable>(database);
        tables.hls = std::make_unique<sqlite::SqliteHlsSegmentsTable>(database);
    } else {
        tables.versions = std::make_unique<psql::PsqlVersionTable>(database);
        tables.sources = std::make_unique<psql::PsqlDeviceSourcesTable>(database);
        tables.broadcastMessages = std::make_unique<psql::PsqlBroadcastMessagesTable>(database);
        tables.telemetry = std::make_unique<psql::PsqlTelemetryTable>(database);
        tables.segments = std::make_unique<psql::PsqlSegmentsTable>(database);
        tables.hls = std::make_unique<psql::PsqlHlsSegmentsTable>(database);
    }
    return tables;
}

void DialectFixture::setUpDialect(Dialect testedDialect)
{
    // Set before anything can end the function early, since dialect() and table() read it.
    currentDialect = testedDialect;
    QEL_REQUIRE_DIALECT(testedDialect);
    database.emplace(testedDialect);
    db = openConnection("DB for tests");
    // This returns from setUpDialect only, so a derived SetUp has to check for the failure itself
    // before going on.
    ASSERT_TRUE(db);
    if (dialect() == Dialect::Postgres) {
        // A fresh schema for every case; database tests run one at a time (ctest resource lock "postgres").
        ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
        ASSERT_TRUE(psql::PsqlArchiveSchema::init(*db));
    }
    tables = makeTables(dialect(), db.get());
}

void DialectFixture::tearDownDialect()
{
    // Tables point to the connection and the connection belongs to the database, hence this order.
    // After an incomplete set-up the resets find nothing to release and do no harm.
    tables = Tables{};
    db.reset();
    database.reset();
}

Dialect DialectFixture::dialect() const
{
    return currentDialect;
}

std::unique_ptr<qel::db::QtBaseDatabase> DialectFixture::openConnection(const std::string& name)
{
    // The running number keeps names distinct within a test: the main connection becomes "DB for
    // tests 1", and a later "DB for other" gets 2.
    return database->open(name + " " + std::to_string(++connectionNumber), zef::net::StableLinkPolicySettings{});
}

void DialectFixture::initTables(Tables& tables)
{
    // Sources go before messages and telemetry, whose rows belong to a source. The first failing
    // init ends the function, leaving the later tables uncreated.
    ASSERT_TRUE(tables.sources->init());
    ASSERT_TRUE(tables.broadcastMessages->init());
    ASSERT_TRUE(tables.telemetry->init());
    ASSERT_TRUE(tables.segments->init());
    ASSERT_TRUE(tables.hls->init());
    ASSERT_TRUE(tables.versions->init());
}

long long DialectFixture::queryNumber(const std::string& sql)
{
    // Held until the number has been read from the result, not just while the query runs.
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = db->createStatement()->runSelect(sql);
    if (!result->next()) {
        return -1;
    }
    return result->getLong64(0);
}

std::string DialectFixture::table(const std::string& name) const
{
    return dialect() == Dialect::Postgres ? psql::PsqlArchiveSchema::tableName(name) : name;
}

long long DialectFixture::rowCount(const std::string& name)
{
    // COUNT(*) yields a row even for an empty table, so 0 means empty, while -1 means the query
    // gave no result.
    return queryNumber("SELECT COUNT(*) FROM " + table(name));
}

// Goes past DeviceSourcesTable, so an id that a table object has cached stays in its cache after
// the row is gone.
void DialectFixture::deleteSourceRow(int sourceId)
{
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(db->createStatement()->execute("DELETE FROM " + table("sources")
                                               + " WHERE source_id = " + std::to_string(sourceId)));
}

} // namespace qel::archive::dao::tests
