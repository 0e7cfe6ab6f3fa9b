#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivecore/dao/TelemetryFilter.h"
#include "archivecore/telemetries/Telemetry.h"

#include <QDateTime>

#include <vector>

namespace qel::archive::dao {

// Table "radar_telemetry": every received radar telemetry parameter message of every source.
// A batch is stored whole or not at all.
class TelemetryTable : public DatabaseTable
{
public:
    // Stores the batch for the source in one transaction; true when it was committed
    // (also for an empty batch), false when nothing of it was stored.
    virtual bool insert(const std::vector<qel::archive::telemetries::Telemetry>& telemetries, int sourceId) = 0;
    // The rows of every source that match the filter, oldest first.
    virtual std::vector<qel::archive::telemetries::Telemetry> select(const TelemetryFilter& filter) = 0;
    // Deletes every row whose time is at or before the given time.
    virtual void deleteUntil(const QDateTime& time) = 0;
};

} // namespace qel::archive::dao
