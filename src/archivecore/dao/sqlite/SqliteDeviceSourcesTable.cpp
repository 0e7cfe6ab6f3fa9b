#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteDeviceSourcesTable::SqliteDeviceSourcesTable(gsl::not_null<qel::db::Database*> database)
    : BaseDeviceSourcesTable(database)
{
}

bool SqliteDeviceSourcesTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = db()->createStatement();
    // The unique index gives one text exactly one row, as in PostgreSQL.
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS sources ( source_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "source_unique TEXT NOT NULL )",
        "CREATE UNIQUE INDEX IF NOT EXISTS source_unique_index ON sources( source_unique )",
    });
}

std::string SqliteDeviceSourcesTable::selectSql(const std::string& bindName) const
{
    return "SELECT source_id FROM sources WHERE source_unique = " + bindName;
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

} // namespace qel::archive::dao::sqlite
