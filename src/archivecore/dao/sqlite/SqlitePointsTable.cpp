/*
 * Stores the measured points of each track. init() creates the table and its track index under the
 * connection lock, and the other methods build the texts to count, insert, read and clear points.
 * SqliteAllTracksView reads the same table, both for its view and for its zone search, so renaming
 * a column here affects its SQL as well.
 */
#include "archivecore/dao/sqlite/SqlitePointsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqlitePointsTable::SqlitePointsTable(gsl::not_null<qel::db::Database*> database)
    : BasePointsTable(database)
{
}

bool SqlitePointsTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // All columns are NOT NULL, and SQLite treats a bound NaN as NULL, so a point with an
    // undefined measurement is refused. The index serves the count, the select and the cascade
    // from track_ids.
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS points ( track_id INTEGER NOT NULL, point_index INT NOT NULL, "
        "point_timestamp DATETIME NOT NULL, latitude DOUBLE NOT NULL, longitude DOUBLE NOT NULL, "
        "altitude DOUBLE NOT NULL, x DOUBLE NOT NULL, y DOUBLE NOT NULL, z DOUBLE NOT NULL, "
        "distance DOUBLE NOT NULL, range DOUBLE NOT NULL, azimuth DOUBLE NOT NULL, elevation DOUBLE NOT NULL, "
        "v_x DOUBLE NOT NULL, v_y DOUBLE NOT NULL, v_z DOUBLE NOT NULL, v_radial DOUBLE NOT NULL, "
        "v_full DOUBLE NOT NULL, amplitude DOUBLE NOT NULL, rcs DOUBLE NOT NULL, FOREIGN KEY(track_id) "
        "REFERENCES track_ids (track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS point_track_id_index ON points (track_id)",
    });
}

std::string SqlitePointsTable::pointsCountForTrackSql(const std::string& trackIdBind) const
{
    return "SELECT COUNT(*) FROM points WHERE track_id = " + trackIdBind;
}

// Columns and placeholders pair up by position alone: twenty of each, in the same order. Swapping
// two of the DOUBLE columns on one side would raise no error and store wrong values.
std::string SqlitePointsTable::insertSql(const InsertBindNames& n) const
{
    return "INSERT INTO points ( track_id, point_index, point_timestamp, latitude, longitude, altitude, x, y, z, "
           "distance, range, azimuth, elevation, v_x, v_y, v_z, v_radial, v_full, amplitude, rcs ) VALUES ( "
        + n.track_id + ", " + n.point_index + ", " + n.point_timestamp + ", " + n.latitude + ", " + n.longitude
        + ", " + n.altitude + ", " + n.x + ", " + n.y + ", " + n.z + ", " + n.distance + ", " + n.range + ", "
        + n.azimuth + ", " + n.elevation + ", " + n.v_x + ", " + n.v_y + ", " + n.v_z + ", " + n.v_radial + ", "
        + n.v_full + ", " + n.amplitude + ", " + n.rcs + " )";
}

// The point_index is not returned, so the row order is all that carries the sequence of the
// points; dropping the ORDER BY would lose it.
std::string SqlitePointsTable::selectSql(const std::string& trackIdBind) const
{
    return "SELECT point_timestamp, latitude, longitude, altitude, x, y, z, distance, range, azimuth, elevation, "
           "v_x, v_y, v_z, v_radial, v_full, amplitude, rcs FROM points WHERE track_id = "
        + trackIdBind + " ORDER BY point_index";
}

std::string SqlitePointsTable::deleteSql() const
{
    return "DELETE FROM points";
}

} // namespace qel::archive::dao::sqlite
