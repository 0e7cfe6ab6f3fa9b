#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivecore/dao/RefusedRows.h"

#include "core/tracks/ClassificationEvent.h"
#include "core/tracks/DeviceUnitType.h"

#include <QList>

namespace qel::archive::dao {

// Table "classifications": the object classes that units reported for every stored track, keyed by the
// track's column id in "track_ids". A track may hold several rows of one unit type.
class ClassificationsTable : public DatabaseTable
{
public:
    // The caller holds the connection lock and the transaction and rolls it back when this fails.
    virtual bool insert(const QList<qelcore::ClassificationEvent>& events, int columnId,
                        RefusedRows refused = RefusedRows::FailBatch) = 0;
    // insert under its own lock and transaction.
    virtual void insertWithTransaction(const QList<qelcore::ClassificationEvent>& events, int columnId) = 0;
    virtual QList<qelcore::ClassificationEvent> select(int columnId) const = 0;
    // Sets class and time of the track's rows of the event's unit type; no such row, no change.
    virtual void updateWithUnitType(const qelcore::ClassificationEvent& event, int columnId) = 0;
    virtual void remove(qelcore::DeviceUnitType::Value unitType, int columnId) = 0;
};

} // namespace qel::archive::dao
