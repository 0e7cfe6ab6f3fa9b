/*
 * Supplies the PostgreSQL statements for the classifications of tracks, each row holding an object
 * class, a unit type and a time. init() creates the table; the other methods only return text
 * built around the given placeholder names. Besides inserting, reading and emptying, rows can be
 * changed or removed by track and unit type together.
 */
#include "archivecore/dao/psql/PsqlClassificationsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlClassificationsTable::PsqlClassificationsTable(gsl::not_null<qel::db::Database*> database)
    : BaseClassificationsTable(database)
{
}

std::string PsqlClassificationsTable::tableName()
{
    return PsqlArchiveSchema::tableName("classifications");
}

bool PsqlClassificationsTable::init()
{
    // The track_ids table must exist first for the foreign key. No constraint keeps a track and
    // unit type unique, so the same pair can be stored more than once.
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( track_id INTEGER, object_class INTEGER, unit_type INTEGER, timestamp TIMESTAMP, "
              "FOREIGN KEY( track_id ) REFERENCES "
            + PsqlArchiveSchema::tableName("track_ids") + "(track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS classifications_track_id_index ON " + tableName() + " ( track_id )",
    });
}

std::string PsqlClassificationsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( track_id, object_class, unit_type, timestamp ) VALUES ( "
        + names.track_id + ", " + names.object_class + ", " + names.unit_type + ", " + names.timestamp + " )";
}

std::string PsqlClassificationsTable::insertArraysSql(const InsertBindNames& names) const
{
    // One row per array position, in the order of the column list. The first three arrays are all
    // INTEGER[], so a swap among them would be stored without an error.
    return "INSERT INTO " + tableName() + " ( track_id, object_class, unit_type, timestamp ) SELECT * FROM unnest( CAST( "
        + names.track_id + " AS INTEGER[] ), CAST( " + names.object_class + " AS INTEGER[] ), CAST( "
        + names.unit_type + " AS INTEGER[] ), CAST( " + names.timestamp + " AS TIMESTAMP[] ) )";
}

std::string PsqlClassificationsTable::selectSql(const std::string& trackIdBind) const
{
    return "SELECT object_class, unit_type, timestamp FROM " + tableName() + " WHERE track_id = " + trackIdBind;
}

std::string PsqlClassificationsTable::updateWithUnitTypeSql(const InsertBindNames& names) const
{
    // Changes every row of the pair and, where there is none, changes nothing without failing. The
    // new time also decides which point the row joins in the all-tracks view, which compares the
    // two times for equality.
    return "UPDATE " + tableName() + " SET object_class = " + names.object_class + ", timestamp = "
        + names.timestamp + " WHERE unit_type = " + names.unit_type + " AND track_id = " + names.track_id;
}

std::string PsqlClassificationsTable::removeSql(const std::string& unitTypeBind, const std::string& trackIdBind) const
{
    return "DELETE FROM " + tableName() + " WHERE unit_type = " + unitTypeBind + " AND track_id = " + trackIdBind;
}

std::string PsqlClassificationsTable::deleteSql() const
{
    // Empties the table for all tracks at once; CASCADE extends this to tables that reference it.
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
