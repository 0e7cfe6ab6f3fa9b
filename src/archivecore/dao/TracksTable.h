#pragma once

#include "archivecore/dao/DatabaseTable.h"

#include "core/archive/TrackDatesFilter.h"
#include "core/archive/TrackDatesInfo.h"
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/ObjectClass.h"
#include "core/tracks/Track.h"

namespace qel::archive::dao {

// Table "tracks": one summary row per stored track, keyed by its column id in "track_ids".
class TracksTable : public DatabaseTable
{
public:
    // Writes the summary row, or refreshes class, priority and level of a stored one: the first time,
    // duration and the operator's mark stay. The caller holds the connection lock and its transaction.
    virtual bool insert(const qelcore::Track& track, int columnId) = 0;
    // The days that hold tracks of any device in the filter's zone, newest first.
    virtual qel::archive::core::TrackDatesInfo loadDates(const qel::archive::core::TrackDatesFilter& filter) = 0;
    virtual void updateConfirmation(int columnId, qelcore::ConfirmationMark::Value mark) = 0;
    virtual void updateObjectClass(int columnId, qelcore::ObjectClass::Value objectClass) = 0;
};

} // namespace qel::archive::dao
