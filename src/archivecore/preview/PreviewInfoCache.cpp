#include "archivecore/preview/PreviewInfoCache.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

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
    return start <= at && at < start + segment.durationMs;
}

} // namespace preview_info_cache

void PreviewInfoCache::addRect(const TrackRect& rect)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add rect for track " << rect.trackId << " with timestamp "
                                     << preview_info_cache::isoText(rect.time);
    m_rects.push_back(rect);
    if (m_rects.size() > rectsBound) {
        m_rects.pop_front();
    }
}

void PreviewInfoCache::addSegment(const QString& path, const QDateTime& start, qint64 durationMs)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add segment from " << preview_info_cache::isoText(start)
                                     << " to " << preview_info_cache::isoText(start.addMSecs(durationMs));
    m_segments.push_back(SegmentFile{path, start, durationMs});
    // Before the retry: a rectangle that lay only in the dropped segment can no longer be matched.
    if (m_segments.size() > segmentsBound) {
        m_segments.pop_front();
    }
    preparePreviewInfo();
}

void PreviewInfoCache::addTrack(const qelcore::Track& track)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: add track " << track.id.unique;
    PreviewInfo info = extractPreviewInfo(track.id);
    if (info.fragments.empty()) {
        m_waiting.push_back(track.id);
        if (m_waiting.size() > waitingBound) {
            m_waiting.pop_front();
        }
        return;
    }
    m_ready.push_back(std::move(info));
}

std::vector<PreviewInfo> PreviewInfoCache::getReadyPreviewInfo() const
{
    return m_ready;
}

void PreviewInfoCache::flush()
{
    m_ready.clear();
}

PreviewInfo::CropFragment PreviewInfoCache::preparePreviewRect(const TrackRect& rect, const SegmentFile& segment)
{
    return PreviewInfo::CropFragment{rect.rect, segment.path,
                                     rect.time.toMSecsSinceEpoch() - segment.start.toMSecsSinceEpoch()};
}

PreviewInfo PreviewInfoCache::extractPreviewInfo(const qelcore::TrackId& id)
{
    PreviewInfo info;
    info.trackId = id;
    for (auto rect = m_rects.begin(); rect != m_rects.end();) {
        if (rect->trackId != id.unique) {
            ++rect;
            continue;
        }
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: found rect for track " << id.unique;
        const SegmentFile* found = nullptr;
        for (const auto& segment : m_segments) {
            if (preview_info_cache::lies(rect->time, segment)) {
                found = &segment;
                break;
            }
        }
        if (found == nullptr) {
            APPKIT_LOG(SeverityLevel::TRACE) << "PreviewInfoCache: not found segment for rect with timestamp "
                                             << preview_info_cache::isoText(rect->time);
            ++rect;
            continue;
        }
        // A rectangle serves at most one preview.
        info.fragments.push_back(preparePreviewRect(*rect, *found));
        rect = m_rects.erase(rect);
    }
    return info;
}

void PreviewInfoCache::preparePreviewInfo()
{
    for (auto entry = m_waiting.begin(); entry != m_waiting.end();) {
        PreviewInfo info = extractPreviewInfo(*entry);
        if (info.fragments.empty()) {
            ++entry;
            continue;
        }
        m_ready.push_back(std::move(info));
        entry = m_waiting.erase(entry);
    }
}

} // namespace qel::archive::preview
