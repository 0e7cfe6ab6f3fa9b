#pragma once

#include "core/archive/TrackDatesFilter.h"
#include "core/archive/TrackDatesInfo.h"
#include "core/archive/TrackFilter.h"
#include "core/archive/TrackInfo.h"
#include "core/archive/TrackPreview.h"
#include "core/archive/TracksConfirmationClassificationFiltered.h"
#include "core/archive/TracksInfo.h"
#include "core/tracks/Track.h"
#include "core/tracks/TrackConfirmation.h"
#include "core/tracks/TrackId.h"
#include "core/tracks/TrackOperatorsClassification.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <vector>

namespace qel::archive::tracks {

// What a page of tracks holds, counted without reading it.
struct TrackPageSize
{
    std::int64_t tracks = 0;
    std::int64_t points = 0;
};

// The one way to the archived tracks. No operation reports an error: failures are logged by the tables and
// give empty answers; exceptions of the searches reach the caller.
class TrackArchive
{
public:
    virtual ~TrackArchive() = default;

    virtual void insert(const qelcore::Track& track) = 0;
    virtual void insert(const qel::archive::core::TrackPreview& preview) = 0;
    // In transactions of up to 50 tracks, each track under a savepoint of its own: a bad track never loses its
    // neighbours. Tells, in list order, whether each track was written, so that a caller can keep the others.
    virtual std::vector<bool> insert(const QList<qelcore::Track>& tracks) = 0;
    // One page and the count of every match.
    virtual qel::archive::core::TracksInfo find(const qel::archive::core::TrackFilter& filter) const = 0;
    virtual TrackPageSize pageSize(const qel::archive::core::TrackFilter& filter) const = 0;
    virtual qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const = 0;
    // The stored points of the track; 0 for a track not stored.
    virtual std::int64_t pointCount(const qelcore::TrackId& id) const = 0;
    // Whether find(id) would find the track, without reading its points back.
    virtual bool isStored(const qelcore::TrackId& id) const
    {
        return find(id).track.has_value();
    }
    virtual qel::archive::core::TrackDatesInfo trackDates(const qel::archive::core::TrackDatesFilter& filter) const = 0;
    virtual qel::archive::core::TracksPreview trackPreviews(const std::vector<qelcore::TrackId>& ids) const = 0;
    virtual void updateConfirmation(const qelcore::TrackConfirmation& confirmation) = 0;
    // Sets, or without a class withdraws, an operator's object class for one track.
    virtual void setOperatorsClassification(const qelcore::TrackOperatorsClassification& classification) = 0;
    virtual void setTrackOperatorsClassificationFiltered(
        const qel::archive::core::TracksConfirmationClassificationFiltered& request) = 0;
    virtual void clear() = 0;
    virtual void deleteUntil(const QDateTime& time) = 0;
};

} // namespace qel::archive::tracks
