#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivecore/dao/RefusedRows.h"

#include "core/tracks/AlarmEvent.h"

#include <QList>

namespace qel::archive::dao {

// Table "alarms": the alarm level changes of every stored track, keyed by the track's column id in
// "track_ids". Every insert appends; nothing keeps an event to one row.
class AlarmsTable : public DatabaseTable
{
public:
    // The caller holds the connection lock and the transaction and rolls it back when this fails.
    virtual bool insert(const QList<qelcore::AlarmEvent>& events, int columnId,
                        RefusedRows refused = RefusedRows::FailBatch) = 0;
    // Every event of the track, in no set order, under its own lock.
    virtual QList<qelcore::AlarmEvent> select(int columnId) const = 0;
};

} // namespace qel::archive::dao
