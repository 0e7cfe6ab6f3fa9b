#include "archivecore/dao/sqlite/SqlitePreviewTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqlitePreviewTable::SqlitePreviewTable(gsl::not_null<qel::db::Database*> database)
    : BasePreviewTable(database)
{
}

std::string SqlitePreviewTable::tableName()
{
    return "preview";
}

bool SqlitePreviewTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // The index lets the age-out's cascade find a track's previews without reading them all under the lock.
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS preview ( track_id INTEGER, preview_data BLOB, FOREIGN KEY( track_id ) "
        "REFERENCES track_ids(track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS preview_track_id_index ON preview ( track_id )",
    });
}

std::string SqlitePreviewTable::insertSql(const BindNames& names) const
{
    return "INSERT INTO preview ( track_id, preview_data ) VALUES ( " + names.track_id + ", " + names.preview_data
        + " )";
}

std::string SqlitePreviewTable::selectSql(const std::vector<std::string>& trackIdBinds) const
{
    return selectSqlFor(tableName(), trackIdBinds);
}

std::string SqlitePreviewTable::deleteSql() const
{
    return "DELETE FROM preview";
}

} // namespace qel::archive::dao::sqlite
