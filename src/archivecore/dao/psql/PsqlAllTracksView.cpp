#include "archivecore/dao/psql/PsqlAllTracksView.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlAllTracksView::PsqlAllTracksView(gsl::not_null<qel::db::Database*> database)
    : BaseAllTracksView(database)
{
}

std::string PsqlAllTracksView::viewName()
{
    return PsqlArchiveSchema::tableName("v_all_tracks");
}

std::string PsqlAllTracksView::trackIdsTable()
{
    return PsqlArchiveSchema::tableName("track_ids");
}

std::string PsqlAllTracksView::tracksTable()
{
    return PsqlArchiveSchema::tableName("tracks");
}

std::string PsqlAllTracksView::pointsTable()
{
    return PsqlArchiveSchema::tableName("points");
}

std::string PsqlAllTracksView::alarmsTable()
{
    return PsqlArchiveSchema::tableName("alarms");
}

std::string PsqlAllTracksView::classificationsTable()
{
    return PsqlArchiveSchema::tableName("classifications");
}

bool PsqlAllTracksView::init()
{
    // Dropped first, so that every start rebuilds it from the current table definitions.
    return getDb()->createStatement()->executeScripts({
        "DROP VIEW IF EXISTS " + viewName() + " CASCADE",
        "CREATE OR REPLACE VIEW " + viewName() + " AS SELECT " + viewColumns(true) + " FROM " + trackIdsTable()
            + " track_ids INNER JOIN " + tracksTable()
            + " tracks ON ( track_ids.track_id = tracks.track_id ) INNER JOIN " + pointsTable()
            + " points ON ( track_ids.track_id = points.track_id ) LEFT JOIN " + alarmsTable()
            + " alarms ON ( track_ids.track_id = alarms.track_id AND alarm_timestamp = points.point_timestamp ) "
              "LEFT JOIN "
            + classificationsTable()
            + " classifications ON ( track_ids.track_id = classifications.track_id AND points.point_timestamp = "
              "classifications.timestamp )",
    });
}

std::string PsqlAllTracksView::makeFilterSqlStatement(const BindNames& names,
                                                      const qel::archive::core::TrackFilter& filter) const
{
    std::string sql = "SELECT tracks.track_id FROM " + tracksTable() + " tracks WHERE TRUE"
        + filterConditions(names, filter,
                           {trackIdsTable() + " track_ids", alarmsTable() + " alarms",
                            classificationsTable() + " classifications"});
    if (!filter.geoZones.empty()) {
        sql += makeFilterByZones(names, filter);
    }
    return sql;
}

std::string PsqlAllTracksView::makeFilterByZones(const BindNames& names, const qel::archive::core::TrackFilter& filter)
{
    // Only zones without an area: they match nothing, and no invalid geometry reaches PostGIS.
    if (zonesText(filter).empty()) {
        return " AND FALSE";
    }
    // Per candidate track, after the other conditions, its own points by the track index until one lies inside.
    // Not all the archive's points in the zones by the geometry index: that gathers millions of rows at 100,000
    // tracks (seconds per search). The fence (OFFSET 0) keeps the zone test out of the points' scan: the planner,
    // which guesses a zone holds a thousandth of the points, otherwise also scans the geometry index for every
    // candidate (seconds per search at 10,000 tracks). EXISTS stops at the first point inside and keeps the
    // estimate low, so that the server does not compile the statement first (JIT). The zones come as one bound
    // text, whatever their corners.
    return " AND EXISTS ( SELECT 1 FROM ( SELECT points.geometry_point FROM " + pointsTable()
        + " points WHERE points.track_id = tracks.track_id OFFSET 0 ) track_points WHERE ST_Contains ( CAST ( "
        + names.zones + " AS GEOMETRY ), track_points.geometry_point ) )";
}

std::string PsqlAllTracksView::makeFilterPosition(const BindNames& names,
                                                  const qel::archive::core::TrackFilter& filter) const
{
    std::string sql;
    if (filter.offset) {
        sql += " OFFSET " + names.offset;
    }
    if (filter.count) {
        sql += " LIMIT " + names.count;
    }
    return sql;
}

std::string PsqlAllTracksView::makeFilterForTracksTable(const TrackIdBindNames& names) const
{
    return trackIdFilter(trackIdsTable(), names);
}

std::string PsqlAllTracksView::prepareSelectQuery(const std::string& filterSql,
                                                  const std::string& classificationColumns,
                                                  const std::string& orderSql, const std::string& positionSql) const
{
    return rankingSelect(viewName(), filterSql, classificationColumns, orderSql, positionSql);
}

std::string PsqlAllTracksView::prepareCountQuery(const std::string& filterSql) const
{
    return "SELECT COUNT (*) FROM ( " + filterSql + " ) AS t";
}

std::string PsqlAllTracksView::prepareUpdateQuery(const std::string& filterSql, const UpdateBindNames& names) const
{
    return "UPDATE " + tracksTable() + " SET confirmation_mark = " + names.confirmationMark
        + ", object_class = " + names.objectClass + " WHERE track_id IN ( " + filterSql + " )";
}

std::string PsqlAllTracksView::filterPointsTable() const
{
    return pointsTable() + " points";
}

std::string PsqlAllTracksView::inList(const std::string& column, const std::string& name, ListType type) const
{
    // One array: the server hashes its elements once for the statement.
    return column + " = ANY ( CAST ( " + name + (type == ListType::Text ? " AS TEXT[] ) )" : " AS INTEGER[] ) )");
}

PsqlAllTracksView::ListForm PsqlAllTracksView::listForm() const
{
    return ListForm::PostgresArray;
}

std::string PsqlAllTracksView::deleteSql(const DeleteBindNames& names) const
{
    // Identity rows without a summary row belong to no track that could ever be found: they go as well.
    return "DELETE FROM " + trackIdsTable() + " WHERE track_id IN ( SELECT track_id FROM " + tracksTable()
        + " WHERE track_timestamp <= " + names.until + " ) OR track_id NOT IN ( SELECT track_id FROM " + tracksTable()
        + " )";
}

PsqlAllTracksView::PageTables PsqlAllTracksView::pageTables() const
{
    return {trackIdsTable() + " track_ids", tracksTable() + " tracks", pointsTable() + " points",
            alarmsTable() + " alarms", classificationsTable() + " classifications", viewName() + " v"};
}

std::string PsqlAllTracksView::timeText(const std::string& column) const
{
    // To the microsecond, as the server compares times; the driver's time holds milliseconds.
    return "CAST ( " + column + " AS TEXT )";
}

} // namespace qel::archive::dao::psql
