#pragma once

#include "archivecore/dao/DatabaseView.h"

#include "core/archive/TrackFilter.h"
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/ObjectClass.h"
#include "core/tracks/Track.h"
#include "core/tracks/TrackId.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qel::archive::dao {

// Every read of whole tracks: the view "v_all_tracks" gives one row per point, widened with the track's
// identity, summary and the events at the point's time; the reads fold those rows back into tracks.
class AllTracksView : public DatabaseView
{
public:
    // What one page of the matching tracks holds, counted without reading it.
    struct PageSize
    {
        std::int64_t tracks = 0;
        std::int64_t points = 0;
    };

    // One page of the matching tracks, newest first, as the view's rows fold into tracks; read from the tables by
    // plain statements, in time and memory proportional to what the page holds.
    virtual QList<qelcore::Track> find(const qel::archive::core::TrackFilter& filter) const = 0;
    virtual PageSize pageSize(const qel::archive::core::TrackFilter& filter) const = 0;
    // The stored points of the track with this identity; 0 for none.
    virtual std::int64_t pointCount(const qelcore::TrackId& id) const = 0;
    // The stored track with this identity, without classification events.
    virtual std::optional<qelcore::Track> find(const qelcore::TrackId& id) const = 0;
    // The column ids of every matching track, paging ignored.
    virtual std::vector<int> findIds(const qel::archive::core::TrackFilter& filter) const = 0;
    // The number of matching tracks, paging ignored.
    virtual int count(const qel::archive::core::TrackFilter& filter) const = 0;
    // Deletes every track at or before the time, with its rows in every track table.
    virtual void deleteUntil(const QDateTime& until) = 0;
    // Marks every matching track.
    virtual void updateTracks(const qel::archive::core::TrackFilter& filter, qelcore::ConfirmationMark::Value mark,
                              qelcore::ObjectClass::Value objectClass) = 0;
};

} // namespace qel::archive::dao
