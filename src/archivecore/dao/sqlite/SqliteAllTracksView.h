/*
 * Supplies the SQLite texts for finding, counting, updating and deleting tracks. A filter becomes
 * a select of track ids, which the count and update statements embed as a sub-select, while the
 * ranking select reads v_all_tracks.
 */
#pragma once

#include "archivecore/dao/base/BaseAllTracksView.h"

namespace qel::archive::dao::sqlite {

// Geo zones are searched through the function "zones_contain" that every SQLite connection of the process has,
// with the answers of PostGIS's ST_Contains.
class SqliteAllTracksView : public base::BaseAllTracksView
{
public:
    explicit SqliteAllTracksView(gsl::not_null<qel::db::Database*> database);

    // Drops the view before creating it, because IF NOT EXISTS alone would keep an existing
    // definition when the columns change.
    bool init() override;

protected:
    std::string makeFilterSqlStatement(const BindNames& names,
                                       const qel::archive::core::TrackFilter& filter) const override;
    std::string makeFilterPosition(const BindNames& names,
                                   const qel::archive::core::TrackFilter& filter) const override;
    std::string makeFilterForTracksTable(const TrackIdBindNames& names) const override;
    std::string prepareSelectQuery(const std::string& filterSql, const std::string& classificationColumns,
                                   const std::string& orderSql, const std::string& positionSql) const override;
    std::string prepareCountQuery(const std::string& filterSql) const override;
    std::string prepareUpdateQuery(const std::string& filterSql, const UpdateBindNames& names) const override;
    // Deletes from track_ids only; points, alarms, classifications and previews follow through
    // their cascading foreign keys.
    std::string deleteSql(const DeleteBindNames& names) const override;
    std::string filterPointsTable() const override;
    // Expects the whole list as one JSON text for json_each, so it must stay in step with
    // listForm().
    std::string inList(const std::string& column, const std::string& name, ListType type) const override;
    ListForm listForm() const override;
    PageTables pageTables() const override;
    std::string timeText(const std::string& column) const override;

private:
    static std::string makeFilterByZones(const BindNames& names, const qel::archive::core::TrackFilter& filter);
};

} // namespace qel::archive::dao::sqlite
