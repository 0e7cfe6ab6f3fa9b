#include "archivecore/dao/sqlite/SqliteAllTracksView.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteAllTracksView::SqliteAllTracksView(gsl::not_null<qel::db::Database*> database)
    : BaseAllTracksView(database)
{
}

bool SqliteAllTracksView::init()
{
    // Not rebuilt without the lock: another connection of the process may be reading it.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    return getDb()->createStatement()->executeScripts({
        "DROP VIEW IF EXISTS v_all_tracks",
        "CREATE VIEW IF NOT EXISTS v_all_tracks AS SELECT " + viewColumns(false)
            + " FROM track_ids, tracks, points LEFT JOIN alarms ON alarms.track_id = tracks.track_id AND "
              "alarms.alarm_timestamp = points.point_timestamp LEFT JOIN classifications ON "
              "classifications.track_id = tracks.track_id AND classifications.timestamp = points.point_timestamp "
              "WHERE track_ids.track_id = tracks.track_id AND track_ids.track_id = points.track_id",
    });
}

std::string SqliteAllTracksView::makeFilterSqlStatement(const BindNames& names,
                                                        const qel::archive::core::TrackFilter& filter) const
{
    std::string sql = "SELECT track_id FROM tracks WHERE TRUE"
        + filterConditions(names, filter, {"track_ids", "alarms", "classifications"});
    if (!filter.geoZones.empty()) {
        sql += makeFilterByZones(names, filter);
    }
    return sql;
}

std::string SqliteAllTracksView::makeFilterByZones(const BindNames& names,
                                                   const qel::archive::core::TrackFilter& filter)
{
    // Only zones without an area: they match nothing, as on PostgreSQL.
    if (zonesText(filter).empty()) {
        return " AND FALSE";
    }
    // The connection's own function gives ST_Contains' answer (core/db/qtsqlite/SqliteZones.h); it reads the zones
    // once per statement, and EXISTS stops at the track's first point inside.
    return " AND EXISTS ( SELECT 1 FROM points WHERE points.track_id = tracks.track_id AND zones_contain ( "
        + names.zones + ", points.longitude, points.latitude ) )";
}

std::string SqliteAllTracksView::makeFilterPosition(const BindNames& names,
                                                    const qel::archive::core::TrackFilter& filter) const
{
    // SQLite takes OFFSET only after a LIMIT; -1 is no limit.
    std::string sql;
    if (filter.count) {
        sql += " LIMIT " + names.count;
    } else if (filter.offset) {
        sql += " LIMIT -1";
    }
    if (filter.offset) {
        sql += " OFFSET " + names.offset;
    }
    return sql;
}

std::string SqliteAllTracksView::makeFilterForTracksTable(const TrackIdBindNames& names) const
{
    return trackIdFilter("track_ids", names);
}

std::string SqliteAllTracksView::prepareSelectQuery(const std::string& filterSql,
                                                    const std::string& classificationColumns,
                                                    const std::string& orderSql,
                                                    const std::string& positionSql) const
{
    return rankingSelect("v_all_tracks", filterSql, classificationColumns, orderSql, positionSql);
}

std::string SqliteAllTracksView::prepareCountQuery(const std::string& filterSql) const
{
    return "SELECT COUNT(*) FROM ( " + filterSql + " )";
}

std::string SqliteAllTracksView::prepareUpdateQuery(const std::string& filterSql,
                                                    const UpdateBindNames& names) const
{
    return "UPDATE tracks SET confirmation_mark = " + names.confirmationMark + ", object_class = "
        + names.objectClass + " WHERE track_id IN ( " + filterSql + " )";
}

std::string SqliteAllTracksView::filterPointsTable() const
{
    return "points";
}

std::string SqliteAllTracksView::inList(const std::string& column, const std::string& name, ListType) const
{
    // The sub-select does not depend on the row: it is read into a temporary index once per statement.
    return column + " IN ( SELECT value FROM json_each ( " + name + " ) )";
}

SqliteAllTracksView::ListForm SqliteAllTracksView::listForm() const
{
    return ListForm::Json;
}

std::string SqliteAllTracksView::deleteSql(const DeleteBindNames& names) const
{
    // Identity rows without a summary row belong to no track that could ever be found: they go as well.
    return "DELETE FROM track_ids WHERE track_id IN ( SELECT track_id FROM tracks WHERE track_timestamp <= "
        + names.until + " ) OR track_id NOT IN ( SELECT track_id FROM tracks )";
}

SqliteAllTracksView::PageTables SqliteAllTracksView::pageTables() const
{
    return {"track_ids", "tracks", "points", "alarms", "classifications", "v_all_tracks v"};
}

std::string SqliteAllTracksView::timeText(const std::string& column) const
{
    // The stored text itself: SQLite compares the texts.
    return column;
}

} // namespace qel::archive::dao::sqlite
