#pragma once

#include "archivecore/preview/PreviewInfo.h"
#include "core/tracks/Track.h"
#include "video/TrackRects.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <vector>

namespace qel::archive::preview {

// Pairs the target rectangles of a source's camera streams with its recorded segments and its stored tracks.
// A rectangle belongs to a track when its text equals the track's unique exactly; its moment lies in a
// segment when start <= time < start + duration. Rectangles, segments and waiting tracks are kept for as long
// as the track store may hold an ended track back, plus two segment durations, after they arrived: so an
// ended track finds its rectangles and their segments when it is handed over, and a waiting track, whose
// rectangles came before it, is dropped once they are gone. Counts are bounded too, as a safety net; passing
// a bound drops the oldest entry. Used from one thread only.
class PreviewInfoCache
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A minute of ten targets a picture at 25 pictures a second from two cameras.
    static constexpr std::size_t rectsBound = 30000;
    // A minute and more of 1 s segments from eight cameras.
    static constexpr std::size_t segmentsBound = 500;
    static constexpr std::size_t waitingBound = 1000;

    // trackHoldBack: the longest time the track store keeps an ended track before it hands it over.
    explicit PreviewInfoCache(std::chrono::milliseconds trackHoldBack, Clock clock = &std::chrono::steady_clock::now);

    struct SegmentFile
    {
        QString path;
        QDateTime start;
        std::int64_t durationMs = 0;
    };

    void addRect(const qel::video::detector::core::TrackRect& rect);
    // Gives every waiting track another try.
    void addSegment(const QString& path, const QDateTime& start, qint64 durationMs);
    // Only the identity is used: ready when a cached rectangle lies in a cached segment, else waiting.
    void addTrack(const qelcore::Track& track);

    std::vector<PreviewInfo> getReadyPreviewInfo() const;
    // Empties the ready list only.
    void flush();

    static PreviewInfo::CropFragment preparePreviewRect(const qel::video::detector::core::TrackRect& rect,
                                                        const SegmentFile& segment);

    // How long after its arrival an entry is kept now: the hold-back and twice the longest cached segment.
    std::chrono::milliseconds keepTime() const;
    // The database is away now: the track store holds its tracks back for as long, so nothing ages out until
    // keepTime() after the last call (the bounds still hold).
    void keepWhileAway();

private:
    template <class T>
    struct Arrived
    {
        T value;
        std::chrono::steady_clock::time_point at;
    };

    PreviewInfo extractPreviewInfo(const qelcore::TrackId& id);
    void preparePreviewInfo();
    // Drops what arrived longer than keepTime() ago.
    void forgetOld();

    std::chrono::milliseconds m_trackHoldBack;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_awaySeen;
    std::list<Arrived<qel::video::detector::core::TrackRect>> m_rects;
    std::list<Arrived<SegmentFile>> m_segments;
    std::list<Arrived<qelcore::TrackId>> m_waiting;
    std::vector<PreviewInfo> m_ready;
};

} // namespace qel::archive::preview
