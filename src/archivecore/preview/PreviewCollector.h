#pragma once

#include "archivecore/dao/TrackArchive.h"
#include "archivecore/preview/PreviewGenerator.h"
#include "archivecore/preview/PreviewInfoCache.h"
#include "archivecore/store/WriteFailureLog.h"
#include "core/archive/Collector.h"
#include "core/tracks/TrackId.h"
#include "video/TrackRects.h"

#include <gsl/pointers>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::preview {

// Stores PNG previews of a source's finished tracks: fed on the store thread with the target rectangles,
// the finished segments and the tracks the track store has written, it makes the preview of every track
// that became ready, one decode each, and inserts it with the track. Every ready track gets one try.
// While the database is not connected, a track announced meanwhile is cached by its identity without being read
// back, the cache ages nothing out, and a preview that becomes due is kept (at most pendingBound of them) and made once the database is back:
// an outage costs one record of its start, one of the previews made after it and one WARNING of those missed, not
// a record per track. A preview whose write fails while the database is connected for a cause that lasts (a full
// disk, an I/O error) is kept the same way, as it was made, and written again every pendingRetryInterval: that costs
// one ERROR when the writes start to fail, one a minute with their count, one INFO when a write succeeds again and
// one WARNING of those missed. Starting and stopping only report the time.
class PreviewCollector : public qel::archive::core::QObjectCollector
{
    Q_OBJECT

public:
    // How long the track store may keep an ended track before it hands it over: its flush period.
    static const std::chrono::milliseconds defaultTrackHoldBack;
    // Previews kept while the database is not connected; beyond it the oldest is missed.
    static constexpr std::size_t pendingBound = 1000;
    // How often kept previews look for the database while it is not connected.
    static constexpr std::chrono::milliseconds pendingRetryInterval{1000};

    PreviewCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, const QString& deviceId,
                     QObject* parent, std::chrono::milliseconds trackHoldBack = defaultTrackHoldBack);
    // Over a given archive, such as one that cannot find a track.
    PreviewCollector(std::unique_ptr<qel::archive::tracks::TrackArchive> archive, const QString& deviceId,
                     QObject* parent, std::chrono::milliseconds trackHoldBack = defaultTrackHoldBack);
    // Kept previews not made yet are counted as missed, in one WARNING.
    ~PreviewCollector() override;

    // Tells whether the collector's connection is open (any thread may ask): while it is not, no statement is
    // tried. Without one the database is taken as connected.
    void setConnectionCheck(std::function<bool()> connected);
    // Previews kept for the database's return.
    std::size_t pendingCount() const;

    void addTrack(const qelcore::TrackId& id);
    void addTargetRects(const qel::video::detector::core::TrackRects& rects);
    void addSegment(const QString& path, const QDateTime& start, qint64 durationMs);

    void collect() override;
    void stop() override;
    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override;

    PreviewGenerator& generator();

private:
    // A preview that waits for the database: its material, and its picture once made.
    struct PendingPreview
    {
        PreviewInfo info;
        QByteArray picture;
    };

    void processPreviewInfo();
    // Makes (unless made already) and stores one preview; false when it has to wait for the database.
    bool makePreview(PendingPreview& preview);
    bool connectionOpen() const;
    // Keeps the cache's entries while the database is away.
    void noteConnection();
    void keepPending(PendingPreview preview);
    // Makes the kept previews while the database is connected; ends the outage's records once none is left.
    void makePending();
    void reportOutageEnd();
    void reportMissedWhileFailing();

    std::unique_ptr<qel::archive::tracks::TrackArchive> m_archive;
    PreviewInfoCache m_cache;
    std::unique_ptr<PreviewGenerator> m_generator;
    qel::archive::core::CollectorSignals* m_signals;
    std::function<bool()> m_connected;
    std::deque<PendingPreview> m_pending;
    // Runs while previews are kept.
    QTimer* m_pendingTimer;
    // The outage as the collector saw it: since its first kept track or preview.
    bool m_inOutage = false;
    std::size_t m_madeAfterOutage = 0;
    std::size_t m_missedInOutage = 0;
    // Writes that fail while the database is connected.
    qel::archive::store::WriteFailureLog m_writeFailures;
    std::size_t m_missedWhileFailing = 0;
};

} // namespace qel::archive::preview
