/*
 * Stores the points of tracks in PostgreSQL with a PostGIS geometry beside the plain coordinates.
 * Points can be written one row at a time or as a batch of parallel arrays, and both ways derive
 * the geometry from longitude and latitude inside the statement. Reading goes by track and returns
 * the points in point_index order. The rows hang on the track id table, which must exist before
 * init.
 */
#include "archivecore/dao/psql/PsqlPointsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlPointsTable::PsqlPointsTable(gsl::not_null<qel::db::Database*> database)
    : BasePointsTable(database)
{
}

std::string PsqlPointsTable::tableName()
{
    return PsqlArchiveSchema::tableName("points");
}

// The GEOMETRY type comes from PostGIS, so table creation fails in a database without that
// extension. Deleting a track id removes its points through the foreign key.
bool PsqlPointsTable::init()
{
    const std::string table = tableName();
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + table
            + " ( track_id INTEGER NOT NULL, point_index INTEGER NOT NULL, point_timestamp TIMESTAMP NOT NULL, "
              "latitude DOUBLE PRECISION NOT NULL, longitude DOUBLE PRECISION NOT NULL, "
              "altitude DOUBLE PRECISION NOT NULL, geometry_point GEOMETRY NOT NULL, x DOUBLE PRECISION NOT NULL, "
              "y DOUBLE PRECISION NOT NULL, z DOUBLE PRECISION NOT NULL, distance DOUBLE PRECISION NOT NULL, "
              "range DOUBLE PRECISION NOT NULL, azimuth DOUBLE PRECISION NOT NULL, "
              "elevation DOUBLE PRECISION NOT NULL, v_x DOUBLE PRECISION NOT NULL, v_y DOUBLE PRECISION NOT NULL, "
              "v_z DOUBLE PRECISION NOT NULL, v_radial DOUBLE PRECISION NOT NULL, v_full DOUBLE PRECISION NOT NULL, "
              "amplitude DOUBLE PRECISION NOT NULL, rcs DOUBLE PRECISION NOT NULL, FOREIGN KEY(track_id) REFERENCES "
            + PsqlArchiveSchema::tableName("track_ids") + " (track_id) ON DELETE CASCADE )",
        // GiST: the zone filter's spatial tests can use it, a B-tree on geometries cannot.
        "CREATE INDEX IF NOT EXISTS points_geometry_point_index ON " + table + " USING GIST ( geometry_point )",
        "CREATE INDEX IF NOT EXISTS points_track_id_index ON " + table + " ( track_id )",
    });
}

// The count is one row in any case, with 0 for a track that has no points.
std::string PsqlPointsTable::pointsCountForTrackSql(const std::string& trackIdBind) const
{
    return "SELECT COUNT(*) FROM " + tableName() + " WHERE track_id = " + trackIdBind;
}

// ST_MakePoint takes x before y, hence longitude first: latitude 55 and longitude 37 give POINT(37
// 55). Swapping them would still run but store a different place. Both names therefore occur twice
// in the text.
std::string PsqlPointsTable::insertSql(const InsertBindNames& n) const
{
    return "INSERT INTO " + tableName()
        + " ( track_id, point_index, point_timestamp, latitude, longitude, altitude, geometry_point, x, y, z, "
          "distance, range, azimuth, elevation, v_x, v_y, v_z, v_radial, v_full, amplitude, rcs ) VALUES ( "
        + n.track_id + ", " + n.point_index + ", " + n.point_timestamp + ", " + n.latitude + ", " + n.longitude
        + ", " + n.altitude + ", st_makepoint(" + n.longitude + ", " + n.latitude + "), " + n.x + ", " + n.y + ", "
        + n.z + ", " + n.distance + ", " + n.range + ", " + n.azimuth + ", " + n.elevation + ", " + n.v_x + ", "
        + n.v_y + ", " + n.v_z + ", " + n.v_radial + ", " + n.v_full + ", " + n.amplitude + ", " + n.rcs + " )";
}

// Inserts a batch with one statement. unnest walks the 20 arrays in parallel, so three elements in
// each give three rows, and element n of every array belongs to the same point. A shorter array is
// padded with NULL, which the NOT NULL columns reject; empty arrays insert nothing.
std::string PsqlPointsTable::insertArraysSql(const InsertBindNames& n) const
{
    // Short casts and names: the text stays within what the statement's TRACE record keeps.
    const auto doubles = [](const std::string& name) { return ", " + name + "::FLOAT8[]"; };
    // Three orders must agree here: the column list, the arrays and the aliases of r. SELECT *
    // yields the 20 array columns first and the computed point last, which is why geometry_point
    // closes the column list instead of following altitude as in insertSql. The aliases lo and la
    // are what st_makepoint reads, so moving them changes the geometry.
    return "INSERT INTO " + tableName()
        + " ( track_id, point_index, point_timestamp, latitude, longitude, altitude, x, y, z, distance, range, "
          "azimuth, elevation, v_x, v_y, v_z, v_radial, v_full, amplitude, rcs, geometry_point ) SELECT *, "
          "st_makepoint(r.lo, r.la) FROM unnest( "
        + n.track_id + "::INT[], " + n.point_index + "::INT[], " + n.point_timestamp + "::TIMESTAMP[]"
        + doubles(n.latitude) + doubles(n.longitude) + doubles(n.altitude) + doubles(n.x) + doubles(n.y)
        + doubles(n.z) + doubles(n.distance) + doubles(n.range) + doubles(n.azimuth) + doubles(n.elevation)
        + doubles(n.v_x) + doubles(n.v_y) + doubles(n.v_z) + doubles(n.v_radial) + doubles(n.v_full)
        + doubles(n.amplitude) + doubles(n.rcs)
        + " ) AS r ( t, i, ts, la, lo, al, x, y, z, d, ra, az, el, vx, vy, vz, vr, vf, am, rc )";
}

// Track id, index and geometry are left out of the result; the index serves just for sorting.
// Without the ORDER BY, PostgreSQL may return the points in any sequence.
std::string PsqlPointsTable::selectSql(const std::string& trackIdBind) const
{
    return "SELECT point_timestamp, latitude, longitude, altitude, x, y, z, distance, range, azimuth, elevation, "
           "v_x, v_y, v_z, v_radial, v_full, amplitude, rcs FROM "
        + tableName() + " WHERE track_id = " + trackIdBind + " ORDER BY point_index";
}

// Empties the table for all tracks but leaves the track ids themselves in place.
std::string PsqlPointsTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
