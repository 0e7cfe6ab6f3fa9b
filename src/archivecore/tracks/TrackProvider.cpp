#include "archivecore/tracks/TrackProvider.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "log/Logger.h"

namespace qel::archive::tracks {

TrackProvider::TrackProvider(gsl::not_null<qel::archive::dao::TableProvider*> provider)
    : m_archive(std::make_unique<qel::archive::dao::TrackArchiveImpl>(provider))
{
}

TrackProvider::~TrackProvider() = default;

qel::archive::core::TracksInfo TrackProvider::getTracks(const qel::archive::core::TrackFilter& filter) const
{
    auto info = m_archive->find(filter);
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Send " << info.tracks.size() << " tracks";
    return info;
}

qel::archive::core::TrackInfo TrackProvider::getTrack(const qelcore::TrackId& id) const
{
    return m_archive->find(id);
}

qel::archive::core::TrackDatesInfo TrackProvider::getTrackDates(
    const qel::archive::core::TrackDatesFilter& filter) const
{
    auto info = m_archive->trackDates(filter);
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Send " << info.dates.size() << " dates";
    return info;
}

qel::archive::core::TracksPreview TrackProvider::getTracksPreview(const std::vector<qelcore::TrackId>& ids) const
{
    return m_archive->trackPreviews(ids);
}

} // namespace qel::archive::tracks
