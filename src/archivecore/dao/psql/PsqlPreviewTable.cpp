/*
 * Keeps binary preview data per track in PostgreSQL and supplies the SQL for writing, reading and
 * clearing it. Reading accepts several track ids at once through a helper inherited from the base
 * class.
 */
#include "archivecore/dao/psql/PsqlPreviewTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlPreviewTable::PsqlPreviewTable(gsl::not_null<qel::db::Database*> database)
    : BasePreviewTable(database)
{
}

std::string PsqlPreviewTable::tableName()
{
    return PsqlArchiveSchema::tableName("preview");
}

// The track id table must exist first because of the foreign key, which also removes previews
// along with their track id. The index is not unique, so the table itself accepts several previews
// for one track.
bool PsqlPreviewTable::init()
{
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName() + " ( track_id INTEGER, preview_data BYTEA, FOREIGN KEY( track_id ) "
            "REFERENCES " + PsqlArchiveSchema::tableName("track_ids") + " (track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS preview_track_id_index ON " + tableName() + " ( track_id )",
    });
}

std::string PsqlPreviewTable::insertSql(const BindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( track_id, preview_data ) VALUES ( " + names.track_id + ", "
        + names.preview_data + " )";
}

std::string PsqlPreviewTable::selectSql(const std::vector<std::string>& trackIdBinds) const
{
    return selectSqlFor(tableName(), trackIdBinds);
}

std::string PsqlPreviewTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
