#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivecore/dao/TelemetryFilter.h"
#include "archivecore/telemetries/Telemetry.h"

#include <QDateTime>

#include <vector>

namespace qel::archive::dao {

// Table "radar_telemetry": every received radar telemetry parameter message of every source.
// A batch is stored in one transaction: every row of it that the database takes, or nothing at all.
class TelemetryTable : public DatabaseTable
{
public:
    // Stores the batch for the source in one transaction; true when it was committed
    // (also for an empty batch): rows the database refuses (a NOT NULL or foreign key constraint, a value
    // out of a column's range) are dropped, each named in one ERROR at a bounded rate, and the others stored.
    // False when nothing of it was stored for another reason (the connection, a lock): the caller tries again.
    virtual bool insert(const std::vector<qel::archive::telemetries::Telemetry>& telemetries, int sourceId) = 0;
    // The rows of every source that match the filter, oldest first.
    virtual std::vector<qel::archive::telemetries::Telemetry> select(const TelemetryFilter& filter) = 0;
    // Deletes every row whose time is at or before the given time.
    virtual void deleteUntil(const QDateTime& time) = 0;
};

} // namespace qel::archive::dao
