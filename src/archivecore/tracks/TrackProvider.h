#pragma once

#include "archivecore/dao/TrackArchive.h"

#include <gsl/pointers>

#include <cstdint>
#include <memory>
#include <stdexcept>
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
    // The default bound of one track search's answer. A track at the live tracks' default points bound fits.
    static constexpr std::int64_t defaultAnswerMaxBytes = 64LL * 1024 * 1024;
    // What a stored point and a track add to the answer's JSON at most: a point's 17 numbers at full precision
    // with their keys and its time, a track's identity, summary and events beside its points.
    static constexpr std::int64_t answerBytesPerPoint = 640;
    static constexpr std::int64_t answerBytesPerTrack = 2048;

    // A search whose page would pass the bound; its text tells the client what to do.
    class AnswerTooLarge : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // answerMaxBytes 0 leaves the searches' answers unbounded.
    explicit TrackProvider(gsl::not_null<qel::archive::dao::TableProvider*> provider,
                           std::int64_t answerMaxBytes = defaultAnswerMaxBytes);
    // Over a given archive.
    TrackProvider(std::unique_ptr<TrackArchive> archive, std::int64_t answerMaxBytes);
    ~TrackProvider();

    // Throws AnswerTooLarge, before the page is read, when its answer would pass the bound.
    qel::archive::core::TracksInfo getTracks(const qel::archive::core::TrackFilter& filter) const;
    // Throws AnswerTooLarge, before the track is read, when it would pass the bound.
    qel::archive::core::TrackInfo getTrack(const qelcore::TrackId& id) const;
    qel::archive::core::TrackDatesInfo getTrackDates(const qel::archive::core::TrackDatesFilter& filter) const;
    qel::archive::core::TracksPreview getTracksPreview(const std::vector<qelcore::TrackId>& ids) const;

    std::int64_t answerMaxBytes() const;
    // The bytes a page of that size is taken to need.
    static std::int64_t answerBytes(const TrackPageSize& size);

private:
    std::unique_ptr<TrackArchive> m_archive;
    std::int64_t m_answerMaxBytes;
};

} // namespace qel::archive::tracks
