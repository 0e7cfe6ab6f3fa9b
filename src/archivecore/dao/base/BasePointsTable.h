#pragma once

#include "archivecore/dao/base/TableWrites.h"

#include "archivecore/dao/PointsTable.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BasePointsTable : public PointsTable
{
public:
    // One per inserted column; geometry_point is made from the latitude and longitude names.
    struct InsertBindNames
    {
        std::string track_id;
        std::string point_index;
        std::string point_timestamp;
        std::string latitude;
        std::string longitude;
        std::string altitude;
        std::string x;
        std::string y;
        std::string z;
        std::string distance;
        std::string range;
        std::string azimuth;
        std::string elevation;
        std::string v_x;
        std::string v_y;
        std::string v_z;
        std::string v_radial;
        std::string v_full;
        std::string amplitude;
        std::string rcs;
    };

    explicit BasePointsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    std::optional<int> pointsCountForTrack(int columnId) const override;
    bool insert(const QVector<qelcore::TrackPoint>& points, int columnId, int startIndex,
                RefusedRows refused) override;
    QVector<qelcore::TrackPoint> select(int columnId) const override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    static void bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                 const qelcore::TrackPoint& point, int columnId, int pointIndex);
    static QVector<qelcore::TrackPoint> handleResult(qel::db::SelectResult& result);

protected:
    virtual std::string pointsCountForTrackSql(const std::string& trackIdBind) const = 0;
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // The batch as one statement of arrays, one per placeholder of names (each cast to its array type), where
    // the dialect writes a batch so; empty where it writes row by row.
    virtual std::string insertArraysSql(const InsertBindNames& names) const;
    // The columns in the order handleResult reads them, in ascending point_index.
    virtual std::string selectSql(const std::string& trackIdBind) const = 0;
    virtual std::string deleteSql() const = 0;

    qel::db::Database* db() const;

private:
    gsl::not_null<qel::db::Database*> database;
    RefusedRowsLog refusals{"points"};
};

} // namespace qel::archive::dao::base
