#pragma once

#include "archivecore/dao/TrackArchive.h"

#include <gsl/pointers>

#include <memory>
#include <vector>

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::tracks {

// The read side of the archived tracks for the archive's queries; safe to call from several threads,
// the connection lock orders the statements.
class TrackProvider
{
public:
    explicit TrackProvider(gsl::not_null<qel::archive::dao::TableProvider*> provider);
    ~TrackProvider();

    qel::archive::core::TracksInfo getTracks(const qel::archive::core::TrackFilter& filter) const;
    qel::archive::core::TrackInfo getTrack(const qelcore::TrackId& id) const;
    qel::archive::core::TrackDatesInfo getTrackDates(const qel::archive::core::TrackDatesFilter& filter) const;
    qel::archive::core::TracksPreview getTracksPreview(const std::vector<qelcore::TrackId>& ids) const;

private:
    std::unique_ptr<TrackArchive> m_archive;
};

} // namespace qel::archive::tracks
