/*
 * Answers the archive's track queries from a TrackArchive and refuses an answer estimated above a
 * byte bound. Both searches that return points, for a page and for a single track, first ask the
 * archive for counts, turn these into bytes with answerBytes and throw AnswerTooLarge before
 * reading; otherwise the archive's result is returned as it came. Dates and previews go straight
 * to the archive without that estimate. The provider owns its archive and changes no state of its
 * own after construction.
 */
#include "archivecore/tracks/TrackProvider.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "log/Logger.h"

#include <string>

namespace qel::archive::tracks {

TrackProvider::TrackProvider(gsl::not_null<qel::archive::dao::TableProvider*> provider, std::int64_t answerMaxBytes)
    : TrackProvider(std::make_unique<qel::archive::dao::TrackArchiveImpl>(provider), answerMaxBytes)
{
}

TrackProvider::TrackProvider(std::unique_ptr<TrackArchive> archive, std::int64_t answerMaxBytes)
    : m_archive(std::move(archive))
    , m_answerMaxBytes(answerMaxBytes)
{
}

TrackProvider::~TrackProvider() = default;

std::int64_t TrackProvider::answerMaxBytes() const
{
    return m_answerMaxBytes;
}

// An estimate from the counts alone, nothing is serialised: one track of 72,000 points gives
// 72,000 * 640 + 2,048 = 46,082,048 bytes, under the default bound of 67,108,864.
std::int64_t TrackProvider::answerBytes(const TrackPageSize& size)
{
    return size.points * answerBytesPerPoint + size.tracks * answerBytesPerTrack;
}

qel::archive::core::TracksInfo TrackProvider::getTracks(const qel::archive::core::TrackFilter& filter) const
{
    // With a bound of 0 or less the count is skipped too, so the search costs a single archive
    // call.
    if (m_answerMaxBytes > 0) {
        // Counted first, so that a page too large costs one count and none of its memory.
        const TrackPageSize size = m_archive->pageSize(filter);
        const std::int64_t bytes = answerBytes(size);
        // An estimate equal to the bound still passes.
        if (bytes > m_answerMaxBytes) {
            APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
                << "Refuse " << size.tracks << " tracks of " << size.points << " points: about " << bytes
                << " bytes";
            throw AnswerTooLarge("The answer would hold " + std::to_string(size.tracks) + " tracks of "
                                 + std::to_string(size.points) + " points, about " + std::to_string(bytes)
                                 + " bytes, more than the bound of " + std::to_string(m_answerMaxBytes)
                                 + " bytes: ask for fewer tracks (a smaller \"count\")");
        }
    }
    qel::archive::core::TracksInfo info = m_archive->find(filter);
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Send " << info.tracks.size() << " tracks";
    return info;
}

qel::archive::core::TrackInfo TrackProvider::getTrack(const qelcore::TrackId& id) const
{
    // The page estimate serves here with a track count of 1; under the default bound, a track of
    // up to 104,854 points is read.
    if (m_answerMaxBytes > 0) {
        // A track stored in parts (each at the live bound) can be larger than one live track.
        const TrackPageSize size{1, m_archive->pointCount(id)};
        const std::int64_t bytes = answerBytes(size);
        if (bytes > m_answerMaxBytes) {
            throw AnswerTooLarge("The track holds " + std::to_string(size.points) + " points, about "
                                 + std::to_string(bytes) + " bytes, more than the bound of "
                                 + std::to_string(m_answerMaxBytes) + " bytes of an answer");
        }
    }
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
