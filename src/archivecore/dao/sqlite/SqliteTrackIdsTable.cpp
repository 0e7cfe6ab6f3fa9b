#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteTrackIdsTable::SqliteTrackIdsTable(gsl::not_null<qel::db::Database*> database)
    : BaseTrackIdsTable(database)
{
}

bool SqliteTrackIdsTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS track_ids ( track_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "source INTEGER NOT NULL, unique_id TEXT NOT NULL, unit TEXT NOT NULL, device TEXT NOT NULL )",
        // Every track written is looked up by its identity first: without it each lookup reads the whole table.
        // Not unique, as the inserts rely on that lookup.
        "CREATE INDEX IF NOT EXISTS ids_track_id_indx ON track_ids ( source, unique_id, unit, device )",
    });
}

std::string SqliteTrackIdsTable::selectSql(const std::vector<TrackIdBindNames>& names) const
{
    return "SELECT track_id, source, unique_id, unit, device FROM track_ids WHERE " + selectCondition(names);
}

std::string SqliteTrackIdsTable::insertSql(const TrackIdBindNames& names) const
{
    // Always adds a row: callers look the identity up first, under the process-wide lock.
    return "INSERT OR REPLACE INTO track_ids ( source, unique_id, unit, device ) VALUES ( " + names.source + ", "
        + names.unique_id + ", " + names.unit + ", " + names.device + " )";
}

std::string SqliteTrackIdsTable::insertReturningSql(const TrackIdBindNames& names) const
{
    // The changes count and last_insert_rowid() tell the new row.
    return insertSql(names);
}

std::string SqliteTrackIdsTable::deleteSql() const
{
    return "DELETE FROM track_ids";
}

} // namespace qel::archive::dao::sqlite
