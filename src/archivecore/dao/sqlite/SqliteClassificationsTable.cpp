/*
 * Stores what class each unit type assigned to a track, and when. init() creates the table and
 * index under the connection lock; the other methods build the texts to insert, read, change and
 * remove rows. A row is addressed by track and unit type together, though the table has no unique
 * constraint on that pair. The view v_all_tracks shows a classification at the point whose
 * timestamp equals its own.
 */
#include "archivecore/dao/sqlite/SqliteClassificationsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteClassificationsTable::SqliteClassificationsTable(gsl::not_null<qel::db::Database*> database)
    : BaseClassificationsTable(database)
{
}

bool SqliteClassificationsTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = db()->createStatement();
    // The index is attempted only if the table statement succeeded, and a failure of either makes
    // init() return false.
    return statement->execute("CREATE TABLE IF NOT EXISTS classifications ( track_id INTEGER, object_class INTEGER, "
                              "unit_type INTEGER, timestamp DATETIME, FOREIGN KEY( track_id ) REFERENCES "
                              "track_ids(track_id) ON DELETE CASCADE )")
        && statement->execute("CREATE INDEX IF NOT EXISTS classifications_track_id_index ON classifications( track_id )");
}

std::string SqliteClassificationsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO classifications ( track_id, object_class, unit_type, timestamp ) VALUES ( " + names.track_id
        + ", " + names.object_class + ", " + names.unit_type + ", " + names.timestamp + " )";
}

std::string SqliteClassificationsTable::selectSql(const std::string& trackIdBind) const
{
    return "SELECT object_class, unit_type, timestamp FROM classifications WHERE track_id = " + trackIdBind;
}

// Changes every row of this track and unit type, and does nothing if there is none: it never
// inserts. As the timestamp is replaced too, the classification moves to another point in
// v_all_tracks.
std::string SqliteClassificationsTable::updateWithUnitTypeSql(const InsertBindNames& names) const
{
    return "UPDATE classifications SET object_class = " + names.object_class + ", timestamp = " + names.timestamp
        + " WHERE unit_type = " + names.unit_type + " AND track_id = " + names.track_id;
}

// A row whose unit_type is NULL is not matched, since = is never true for NULL.
std::string SqliteClassificationsTable::removeSql(const std::string& unitTypeBind,
                                                  const std::string& trackIdBind) const
{
    return "DELETE FROM classifications WHERE unit_type = " + unitTypeBind + " AND track_id = " + trackIdBind;
}

std::string SqliteClassificationsTable::deleteSql() const
{
    return "DELETE FROM classifications";
}

} // namespace qel::archive::dao::sqlite
