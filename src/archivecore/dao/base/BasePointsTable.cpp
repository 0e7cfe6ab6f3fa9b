/*
 * Reads and writes the stored points of tracks, leaving the SQL text to subclasses and keeping the
 * binding of values and the reading of rows here. Statements with values are built in one way: the
 * placeholder names come from the statement, a virtual method puts them into its SQL, and the
 * values are bound under those same names. A caller can pass a track's stored count to insert as
 * the start index, so that the numbering runs on. The rows of select go through handleResult,
 * which depends on the column order of the subclass's query.
 */
#include "archivecore/dao/base/BasePointsTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::base {

BasePointsTable::BasePointsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BasePointsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "points");
}

// An empty optional means that the query could not be prepared or gave no row. Callers must keep
// it apart from a count of 0, since numbering from 0 again would clash with points the track
// already has.
std::optional<int> BasePointsTable::pointsCountForTrack(int columnId) const
{
    const auto statement = database->createStatement();
    const std::string bindName = statement->toBindName("track_id");
    if (!statement->prepare(pointsCountForTrackSql(bindName))) {
        return std::nullopt;
    }
    statement->bind(bindName, columnId);
    const auto result = statement->runSelect();
    if (!result->next()) {
        return std::nullopt;
    }
    return result->getInt(0);
}

bool BasePointsTable::insert(const QVector<qelcore::TrackPoint>& points, int columnId, int startIndex,
                             RefusedRows refused)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    BatchRows batch;
    batch.rows = "points";
    // The log is a member, so it lives on from one insert to the next.
    batch.refusals = &refusals;
    batch.sql = insertSql(names);
    // Empty unless the subclass overrides insertArraysSql; both texts are built from the same
    // names.
    batch.arraySql = insertArraysSql(names);
    batch.count = static_cast<std::size_t>(points.size());
    // Numbered by their place among the stored points, so that the track's count numbers the next ones on.
    batch.bindRow = [&](std::size_t index, std::size_t storedIndex) {
        // The two indexes differ once an earlier point was not stored: with startIndex 100, index
        // 5 and storedIndex 3, points[5] is bound with point_index 103.
        bindInsertValues(*statement, names, points[static_cast<int>(index)], columnId,
                         startIndex + static_cast<int>(storedIndex));
    };
    batch.nameRow = [&](std::size_t index) {
        return "point " + std::to_string(index) + " of track " + std::to_string(columnId) + " at "
            + points[static_cast<int>(index)].timestamp.toString(Qt::ISODateWithMs).toStdString();
    };
    return insertRows(*database, *statement, batch, refused);
}

std::string BasePointsTable::insertArraysSql(const InsertBindNames&) const
{
    return {};
}

QVector<qelcore::TrackPoint> BasePointsTable::select(int columnId) const
{
    return selectTrackRows(
        *database, QEL_SOURCE_LOCATION(), columnId, [this](const std::string& bindName) { return selectSql(bindName); },
        [](qel::db::SelectResult& result) { return handleResult(result); });
}

// The braces fill InsertBindNames by position, so the names must stand in the order of its fields.
// A name missing at the end would leave its field an empty string and still compile.
BasePointsTable::InsertBindNames BasePointsTable::makeInsertBindNames(qel::db::SqlStatement& statement)
{
    const auto name = [&](const char* column) { return statement.toBindName(column); };
    return {name("track_id"),  name("point_index"), name("point_timestamp"), name("latitude"), name("longitude"),
            name("altitude"),  name("x"),           name("y"),               name("z"),        name("distance"),
            name("range"),     name("azimuth"),     name("elevation"),       name("v_x"),      name("v_y"),
            name("v_z"),       name("v_radial"),    name("v_full"),          name("amplitude"), name("rcs")};
}

// A new column needs a field in InsertBindNames, a name in makeInsertBindNames and a bind here,
// besides its place in the subclass's SQL.
void BasePointsTable::bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                       const qelcore::TrackPoint& point, int columnId, int pointIndex)
{
    statement.bind(names.track_id, columnId);
    statement.bind(names.point_index, pointIndex);
    statement.bind(names.point_timestamp, point.timestamp);
    statement.bind(names.latitude, point.coord.latitude());
    statement.bind(names.longitude, point.coord.longitude());
    statement.bind(names.altitude, point.coord.altitude());
    statement.bind(names.x, point.geometry.x);
    statement.bind(names.y, point.geometry.y);
    statement.bind(names.z, point.geometry.z);
    statement.bind(names.distance, point.geometry.distance);
    statement.bind(names.range, point.geometry.range);
    statement.bind(names.azimuth, point.geometry.azimuth);
    statement.bind(names.elevation, point.geometry.elevation);
    statement.bind(names.v_x, point.velocity.vx);
    statement.bind(names.v_y, point.velocity.vy);
    statement.bind(names.v_z, point.velocity.vz);
    statement.bind(names.v_radial, point.velocity.vrad);
    statement.bind(names.v_full, point.velocity.vfull);
    statement.bind(names.amplitude, point.meter.amplitude);
    statement.bind(names.rcs, point.meter.rcs);
}

// Columns are read by position: 0 is the timestamp, 1 to 3 the coordinate, 4 to 10 the geometry,
// 11 to 15 the velocity, 16 and 17 the meter values. Track id and point index are not read back,
// so only the order of the vector tells the order of the points.
QVector<qelcore::TrackPoint> BasePointsTable::handleResult(qel::db::SelectResult& result)
{
    QVector<qelcore::TrackPoint> points;
    while (result.next()) {
        qelcore::TrackPoint point;
        point.coord = QGeoCoordinate(result.getDouble(1), result.getDouble(2), result.getDouble(3));
        point.timestamp = result.getDateTime(0);
        point.geometry.x = result.getDouble(4);
        point.geometry.y = result.getDouble(5);
        point.geometry.z = result.getDouble(6);
        point.geometry.distance = result.getDouble(7);
        point.geometry.range = result.getDouble(8);
        point.geometry.azimuth = result.getDouble(9);
        point.geometry.elevation = result.getDouble(10);
        point.velocity.vx = result.getDouble(11);
        point.velocity.vy = result.getDouble(12);
        point.velocity.vz = result.getDouble(13);
        point.velocity.vrad = result.getDouble(14);
        point.velocity.vfull = result.getDouble(15);
        point.meter.amplitude = result.getDouble(16);
        point.meter.rcs = result.getDouble(17);
        points << point;
    }
    return points;
}

qel::db::Database* BasePointsTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
