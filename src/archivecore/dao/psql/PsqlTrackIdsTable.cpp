/*
 * Assigns a short integer key to a track identity made of source, unique_id, unit and device.
 * Other tables refer to that key, so this one has to be created before the points, previews and
 * tracks.
 */
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlTrackIdsTable::PsqlTrackIdsTable(gsl::not_null<qel::db::Database*> database)
    : BaseTrackIdsTable(database)
{
}

std::string PsqlTrackIdsTable::tableName()
{
    return PsqlArchiveSchema::tableName("track_ids");
}

// The unique index is more than a speed-up: ON CONFLICT in insertSql names the same four columns
// and fails without a matching unique index.
bool PsqlTrackIdsTable::init()
{
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( track_id SERIAL PRIMARY KEY, source NUMERIC NOT NULL, unique_id TEXT NOT NULL, "
              "unit TEXT NOT NULL, device TEXT NOT NULL )",
        "CREATE UNIQUE INDEX IF NOT EXISTS ids_track_id_indx ON " + tableName()
            + " USING btree ( source, unique_id, unit, device )",
    });
}

// Returns the identity columns next to the key, so that rows can be matched to the requested
// identities.
std::string PsqlTrackIdsTable::selectSql(const std::vector<TrackIdBindNames>& names) const
{
    return "SELECT track_id, source, unique_id, unit, device FROM " + tableName() + " WHERE "
        + selectCondition(names);
}

std::string PsqlTrackIdsTable::insertSql(const TrackIdBindNames& names) const
{
    // With the unique index a second insert of an identity does nothing and still succeeds.
    return "INSERT INTO " + tableName() + " ( source, unique_id, unit, device ) VALUES ( " + names.source + ", "
        + names.unique_id + ", " + names.unit + ", " + names.device
        + " ) ON CONFLICT (source,unique_id,unit,device) DO NOTHING";
}

// Yields the key only for a newly inserted identity. For a known one, DO NOTHING returns no row,
// so an empty result is no error and the key has to come from selectSql.
std::string PsqlTrackIdsTable::insertReturningSql(const TrackIdBindNames& names) const
{
    return insertSql(names) + " RETURNING track_id";
}

// CASCADE reaches the points, previews and tracks, whose foreign keys point here, and empties them
// as well.
std::string PsqlTrackIdsTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
