/*
 * Joins three streams that arrive in any order, rectangles, recorded segments and track
 * identities, into crop jobs that name a segment file and an offset. Announcing a track tries the
 * join at once and parks the identity when nothing matches; a new segment repeats the join for the
 * parked ones, while a new rectangle is only stored. Matching consumes rectangles but leaves
 * segments cached for other tracks. Each add call first ages the lists, which relies on their
 * being in arrival order. Results gather until the caller has read and flushed them.
 */
#include "archivecore/preview/PreviewInfoCache.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <algorithm>
#include <utility>

namespace qel::archive::preview {

using appkit::logger::SeverityLevel;
using qel::video::detector::core::TrackRect;

namespace preview_info_cache {

QString isoText(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

bool lies(const QDateTime& time, const PreviewInfoCache::SegmentFile& segment)
{
    // Instants, whatever the time specifications; the end is outside.
    const qint64 at = time.toMSecsSinceEpoch();
    const qint64 start = segment.start.toMSecsSinceEpoch();
    // With a start of 08:00:00.000 and 1000 ms, 08:00:00.999 lies inside and 08:00:01.000 does
    // not, so back-to-back segments never both claim a moment.
    return start <= at && at < start + segment.durationMs;
}

// Stops at the first entry young enough, which suffices because entries are appended with
// non-decreasing arrival times. An entry exactly at the limit stays.
template <class List>
void dropArrivedBefore(List& list, std::chrono::steady_clock::time_point limit)
{
    while (!list.empty() && list.front().at < limit) {
        list.pop_front();
    }
}

template <class List>
void keepAtMost(List& list, std::size_t bound)
{
    while (list.size() > bound) {
        list.pop_front();
    }
}

} // namespace preview_info_cache

PreviewInfoCache::PreviewInfoCache(std::chrono::milliseconds trackHoldBack, Clock clock)
    : m_trackHoldBack(trackHoldBack)
    , m_clock(std::move(clock))
{
}

void PreviewInfoCache::addRect(const TrackRect& rect)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add rect for track " << strings::peerTextForLog(rect.trackId) << " with timestamp "
                                     << preview_info_cache::isoText(rect.time);
    forgetOld();
    m_rects.push_back({rect, m_clock()});
    preview_info_cache::keepAtMost(m_rects, rectsBound);
}

void PreviewInfoCache::addSegment(const QString& path, const QDateTime& start, qint64 durationMs)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add segment from " << preview_info_cache::isoText(start)
                                     << " to " << preview_info_cache::isoText(start.addMSecs(durationMs));
    forgetOld();
    m_segments.push_back({SegmentFile{path, start, durationMs}, m_clock()});
    // Before the retry: a rectangle that lay only in a dropped segment can no longer be matched.
    preview_info_cache::keepAtMost(m_segments, segmentsBound);
    preparePreviewInfo();
}

void PreviewInfoCache::addTrack(const qelcore::Track& track)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add track " << strings::peerTextForLog(track.id.unique);
    forgetOld();
    PreviewInfo info = extractPreviewInfo(track.id);
    // One matched rectangle is enough to make the track ready; its unmatched ones stay in the
    // cache.
    if (info.fragments.empty()) {
        m_waiting.push_back({track.id, m_clock()});
        preview_info_cache::keepAtMost(m_waiting, waitingBound);
        return;
    }
    m_ready.push_back(std::move(info));
}

std::chrono::milliseconds PreviewInfoCache::keepTime() const
{
    qint64 longest = 0;
    for (const auto& segment : m_segments) {
        longest = std::max<qint64>(longest, segment.value.durationMs);
    }
    // A hold-back of 60 s with cached segments of 1 s and 2 s gives 64 s; without segments only
    // the hold-back counts.
    return m_trackHoldBack + 2 * std::chrono::milliseconds(longest);
}

void PreviewInfoCache::keepWhileAway()
{
    m_awaySeen = m_clock();
}

void PreviewInfoCache::forgetOld()
{
    const auto limit = m_clock() - keepTime();
    // The pause ends by itself: with a keep time of 64 s and a last mark at 100 s, dropping
    // resumes at 164 s.
    if (m_awaySeen && *m_awaySeen > limit) {
        return;
    }
    preview_info_cache::dropArrivedBefore(m_rects, limit);
    preview_info_cache::dropArrivedBefore(m_segments, limit);
    preview_info_cache::dropArrivedBefore(m_waiting, limit);
}

std::vector<PreviewInfo> PreviewInfoCache::getReadyPreviewInfo() const
{
    // Returns a copy and leaves the list as it is, so without a flush the next call delivers the
    // same previews again.
    return m_ready;
}

void PreviewInfoCache::flush()
{
    m_ready.clear();
}

// Does not check the range itself: the offset is valid only for a segment that contains the
// rectangle's moment, as the caller has established.
PreviewInfo::CropFragment PreviewInfoCache::preparePreviewRect(const TrackRect& rect, const SegmentFile& segment)
{
    return PreviewInfo::CropFragment{rect.rect, segment.path,
                                     rect.time.toMSecsSinceEpoch() - segment.start.toMSecsSinceEpoch()};
}

PreviewInfo PreviewInfoCache::extractPreviewInfo(const qelcore::TrackId& id)
{
    PreviewInfo info;
    info.trackId = id;
    for (auto kept = m_rects.begin(); kept != m_rects.end();) {
        const TrackRect& rect = kept->value;
        if (rect.trackId != id.unique) {
            ++kept;
            continue;
        }
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: found rect for track " << strings::peerTextForLog(id.unique);
        const SegmentFile* found = nullptr;
        for (const auto& segment : m_segments) {
            if (preview_info_cache::lies(rect.time, segment.value)) {
                found = &segment.value;
                // The first match wins, so of overlapping segments the one that arrived earliest
                // is used.
                break;
            }
        }
        if (found == nullptr) {
            APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: not found segment for rect with timestamp "
                                             << preview_info_cache::isoText(rect.time);
            ++kept;
            continue;
        }
        // A rectangle serves at most one preview.
        info.fragments.push_back(preparePreviewRect(rect, *found));
        // Must follow the copy into the fragment, since erasing ends the life of the entry that
        // rect refers to.
        kept = m_rects.erase(kept);
    }
    return info;
}

void PreviewInfoCache::preparePreviewInfo()
{
    // Goes in arrival order, which becomes the order of the ready list. If one identity waits
    // twice, the earlier entry takes the matching rectangles and the later one goes on waiting.
    for (auto entry = m_waiting.begin(); entry != m_waiting.end();) {
        PreviewInfo info = extractPreviewInfo(entry->value);
        if (info.fragments.empty()) {
            ++entry;
            continue;
        }
        m_ready.push_back(std::move(info));
        entry = m_waiting.erase(entry);
    }
}

} // namespace qel::archive::preview
