#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivecore/dao/RefusedRows.h"

#include "core/tracks/TrackPoint.h"

#include <QVector>

#include <optional>

namespace qel::archive::dao {

// Table "points": every point of every stored track, numbered by its place in the track, keyed by the
// track's column id in "track_ids". Rows are never updated; callers keep the numbering.
class PointsTable : public DatabaseTable
{
public:
    // The caller holds the connection lock and the transaction.
    virtual std::optional<int> pointsCountForTrack(int columnId) const = 0;
    // Appends the points in list order, numbered from startIndex; the caller holds the lock and the
    // transaction and rolls it back when this fails part way. Points dropped as refused take no number.
    virtual bool insert(const QVector<qelcore::TrackPoint>& points, int columnId, int startIndex,
                        RefusedRows refused = RefusedRows::FailBatch) = 0;
    // Every stored point of the track in its order, under its own lock.
    virtual QVector<qelcore::TrackPoint> select(int columnId) const = 0;
};

} // namespace qel::archive::dao
