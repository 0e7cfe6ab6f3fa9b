#pragma once

#include "archivecore/dao/TrackArchive.h"
#include "archivecore/preview/PreviewGenerator.h"
#include "archivecore/preview/PreviewInfoCache.h"
#include "core/archive/Collector.h"
#include "core/tracks/TrackId.h"
#include "video/TrackRects.h"

#include <gsl/pointers>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::preview {

// Stores PNG previews of a source's finished tracks: fed on the store thread with the target rectangles,
// the finished segments and the tracks the track store has written, it makes the preview of every track
// that became ready, one decode each, and inserts it with the track. Every ready track gets one try.
// Starting and stopping only report the time.
class PreviewCollector : public qel::archive::core::QObjectCollector
{
    Q_OBJECT

public:
    // How long the track store may keep an ended track before it hands it over: its flush period.
    static const std::chrono::milliseconds defaultTrackHoldBack;

    PreviewCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, const QString& deviceId,
                     QObject* parent, std::chrono::milliseconds trackHoldBack = defaultTrackHoldBack);
    // Over a given archive, such as one that cannot find a track.
    PreviewCollector(std::unique_ptr<qel::archive::tracks::TrackArchive> archive, const QString& deviceId,
                     QObject* parent, std::chrono::milliseconds trackHoldBack = defaultTrackHoldBack);
    ~PreviewCollector() override;

    void addTrack(const qelcore::TrackId& id);
    void addTargetRects(const qel::video::detector::core::TrackRects& rects);
    void addSegment(const QString& path, const QDateTime& start, qint64 durationMs);

    void collect() override;
    void stop() override;
    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override;

    PreviewGenerator& generator();

private:
    void processPreviewInfo();

    std::unique_ptr<qel::archive::tracks::TrackArchive> m_archive;
    PreviewInfoCache m_cache;
    std::unique_ptr<PreviewGenerator> m_generator;
    qel::archive::core::CollectorSignals* m_signals;
};

} // namespace qel::archive::preview
