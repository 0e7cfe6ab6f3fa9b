#pragma once

#include "archivecore/preview/PreviewInfo.h"
#include "core/tracks/Track.h"
#include "video/TrackRects.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace qel::archive::preview {

// Pairs the target rectangles of a source's camera streams with its recorded segments and its stored tracks.
// A rectangle belongs to a track when its text equals the track's unique exactly; its moment lies in a
// segment when start <= time < start + duration. Everything is bounded; passing a bound drops the oldest
// entry. Used from one thread only.
class PreviewInfoCache
{
public:
    static constexpr std::size_t rectsBound = 1000;
    static constexpr std::size_t segmentsBound = 4;
    static constexpr std::size_t waitingBound = 1000;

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

private:
    PreviewInfo extractPreviewInfo(const qelcore::TrackId& id);
    void preparePreviewInfo();

    std::list<qel::video::detector::core::TrackRect> m_rects;
    std::list<SegmentFile> m_segments;
    std::list<qelcore::TrackId> m_waiting;
    std::vector<PreviewInfo> m_ready;
};

} // namespace qel::archive::preview
