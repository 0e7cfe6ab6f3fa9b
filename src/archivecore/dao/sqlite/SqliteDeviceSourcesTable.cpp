#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"

namespace qel::archive::dao::sqlite {

SqliteDeviceSourcesTable::SqliteDeviceSourcesTable(gsl::not_null<qel::db::Database*> database)
    : BaseDeviceSourcesTable(database)
{
}

bool SqliteDeviceSourcesTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    return createTable();
}

std::string SqliteDeviceSourcesTable::selectSql(const std::string& bindName) const
{
    return "SELECT source_id FROM sources WHERE source_unique = " + bindName + " ORDER BY source_id LIMIT 1";
}

std::string SqliteDeviceSourcesTable::insertSql(const std::string& bindName) const
{
    // OR IGNORE, not OR REPLACE: replacing deletes the old row and would cascade away the source's data.
    return "INSERT OR IGNORE INTO sources ( source_unique ) VALUES ( " + bindName + " )";
}

std::string SqliteDeviceSourcesTable::deleteSql() const
{
    return "DELETE FROM sources";
}

std::string SqliteDeviceSourcesTable::createTableSql() const
{
    return "CREATE TABLE IF NOT EXISTS sources ( source_id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "source_unique TEXT NOT NULL )";
}

std::string SqliteDeviceSourcesTable::createIndexSql() const
{
    // The unique index gives one text exactly one row, as in PostgreSQL.
    return "CREATE UNIQUE INDEX IF NOT EXISTS source_unique_index ON sources( source_unique )";
}

std::string SqliteDeviceSourcesTable::plainIndexSql() const
{
    return "SELECT 1 FROM pragma_index_list('sources') WHERE name = 'source_unique_index' AND \"unique\" = 0";
}

std::string SqliteDeviceSourcesTable::duplicatesSql() const
{
    return "SELECT source_unique FROM sources GROUP BY source_unique HAVING COUNT(*) > 1 ORDER BY source_unique";
}

std::string SqliteDeviceSourcesTable::dropIndexSql() const
{
    return "DROP INDEX source_unique_index";
}

} // namespace qel::archive::dao::sqlite
