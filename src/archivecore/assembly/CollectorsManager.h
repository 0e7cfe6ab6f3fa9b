#pragma once

#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/settings/Settings.h"
#include "core/archive/Collector.h"
#include "core/archive/Segment.h"
#include "core/archive/SourceSettings.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <gsl/pointers>

#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qelcore {
class DeviceConnection;
}

namespace qel::archive::segments {
class SegmentsCollector;
}

namespace qel::archive::tracks {
class TrackDatabaseStore;
}

namespace qel::archive::store {
class DatabaseMessageStore;
}

namespace qel::archive::core {
class OutageReport;
class TargetMetaSignals;
}

namespace qel::archive::preview {
class PreviewCollector;
}

namespace qel::archive::assembly {

// Puts the recording of every source together and takes it apart again: per source a device link, a
// collectors thread, a store thread and a feed thread, four sessions, the collectors with their stores and their
// links to the one recording intervals collector. The feed's store has the feed thread and a session to itself, so
// that its batch, written every second, never waits behind another store's minute flush. Lives on the main thread; calls from other threads are posted there,
// and nothing here runs the main thread's events while it works, so a call never lands inside another.
//
// A source is taken down in three steps, each started when the one before has ended, so that every store
// writes its last batch and every interval is closed before anything is deleted, and every object is deleted
// on its own thread while that thread still runs: (1) on the collectors thread the collectors stop, then the
// link, and each store thread is asked to quit behind the stores' last flushes, a last write that failed being
// tried again there until a deadline DatabaseMessageStore::lastWriteRetryWindow after the removal began; (2) once
// both store threads have ended, the collectors with their stores, then the link, are deleted on the collectors
// thread, which then quits; (3) once it has ended, the sessions and threads go. A connect for a source whose id or
// device id is being taken down runs when that has ended.
//
// The service's stop (the destructor) takes every source down at once under one such deadline. A thread still
// busy then (a statement that waits for a table another client holds) has its source's sessions give up: the
// statement is cancelled and no other runs. What the stores still hold then is counted in one ERROR.
class CollectorsManager : public QObject
{
public:
    static constexpr int connectRetryMs = 60000;

    CollectorsManager(gsl::not_null<qel::archive::db::ArchiveDbManager*> dbManager,
                      const qel::archive::server::VideoCollector& settings, QObject* parent,
                      const qel::archive::server::FeedStore& feedStore = qel::archive::server::FeedStore{},
                      const qel::archive::server::TrackBounds& trackBounds = qel::archive::server::TrackBounds{},
                      const qel::archive::server::TelemetryStoreBounds& telemetryStore =
                          qel::archive::server::TelemetryStoreBounds{});
    ~CollectorsManager() override;

    // In the list's order; once stopAsked (when given) holds, the sources left are not connected.
    void connectToSources(const std::vector<qel::archive::core::SourceSettings>& sources,
                          std::function<bool()> stopAsked = {});
    void connectToSource(const qel::archive::core::SourceSettings& source);
    void removeSource(const QString& id);

    // Sources connected or being taken down.
    std::size_t sourceCount() const;

    // Tests shorten the wait before a source without a database id is tried again.
    void setConnectRetryInterval(int milliseconds);
    // Tests shorten the minute of the telemetry and track stores of the sources connected afterwards.
    void setStoreFlushInterval(int milliseconds);
    // Tests shorten the time a removal's or the stop's last writes have (DatabaseMessageStore::lastWriteRetryWindow).
    void setLastWriteWindow(std::chrono::milliseconds window);

    // How every camera stream's recording is supervised: no try limit, 1000 ms between tries, 30000 ms to
    // connect, 10000 ms without data before it reconnects.
    static zef::net::StableLinkPolicySettings recordingPolicy();

private:
    struct QStringHasher
    {
        std::size_t operator()(const QString& text) const { return qHash(text); }
    };

    // Where a source is in its life; a removal moves it on step by step.
    enum class Phase
    {
        Running,
        StoppingStores,
        StoppingCollectors,
    };

    struct ArchiveConnection
    {
        QString deviceId;
        int sourceId = 0;
        qelcore::DeviceConnection* connection = nullptr;
        // The link's child.
        qel::archive::core::OutageReport* feedOutage = nullptr;
        std::unique_ptr<QThread> collectorsThread;
        std::unique_ptr<QThread> storeThread;
        std::unique_ptr<QThread> feedThread;
        std::vector<qel::archive::core::SourceCameraStreamSettings> streams;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> collectorsSession;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> tracksSession;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> previewSession;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> feedSession;
        // Live on the store threads and on the collectors thread, so that work can be queued behind what was
        // posted there before.
        std::unique_ptr<QObject> storeThreadContext;
        std::unique_ptr<QObject> feedThreadContext;
        std::unique_ptr<QObject> collectorsThreadContext;
        // Owned by their collectors; each written to the end on its own thread before that thread quits.
        std::vector<qel::archive::store::DatabaseMessageStore*> storeThreadStores;
        std::vector<qel::archive::store::DatabaseMessageStore*> feedThreadStores;
        Phase phase = Phase::Running;
        // Of the store thread and the feed thread, while the source is taken down.
        int storeThreadsEnded = 0;
    };

    // What feeds a source's preview collector; nothing owned.
    struct Services
    {
        qel::archive::core::TargetMetaSignals* targetMetaSignals = nullptr;
        qel::archive::preview::PreviewCollector* previewCollector = nullptr;
        qel::archive::tracks::TrackDatabaseStore* trackStore = nullptr;

        // Stored tracks, rectangles and finished segments, queued to the preview collector on the store thread.
        void connectPreviewCollectors();
        void connectCollectors();
    };

    void initSegmentsCollector();
    // False when the source could not get its database id; nothing of it is left then.
    bool makeConnection(const qel::archive::core::SourceSettings& source, ArchiveConnection& record);
    qel::archive::core::Collector* buildCollectorsForSource(ArchiveConnection& record);
    std::unique_ptr<qel::archive::core::Collector> buildBroadcastCollector(ArchiveConnection& record);
    std::unique_ptr<qel::archive::core::Collector> buildTelemetryCollector(ArchiveConnection& record);
    std::unique_ptr<qel::archive::core::Collector> buildTrackCollector(ArchiveConnection& record,
                                                                       Services& services);
    std::unique_ptr<qel::archive::core::Collector> buildPreviewCollector(const ArchiveConnection& record,
                                                                         Services& services);
    std::unique_ptr<qel::archive::core::Collector> buildCameraCollector(const ArchiveConnection& record,
                                                                        Services& services);
    std::unique_ptr<qel::archive::core::Collector>
    connectCollectorWithSegmentsCollector(std::unique_ptr<qel::archive::core::Collector> collector, int sourceId,
                                          qel::archive::core::segments::Type type);
    void connect(const ArchiveConnection& record);
    void moveCollectorToConnectionThread(const ArchiveConnection& record, QObject& collector);
    void moveCollectorToStoreThread(const ArchiveConnection& record, QObject& object);
    // The three steps of taking a source down; the stores' last writes end by the deadline.
    void stopSource(const QString& id, ArchiveConnection& record, std::chrono::steady_clock::time_point deadline);
    void deleteCollectors(const QString& id, ArchiveConnection& record);
    // Step (2) once both store threads have ended.
    void storeThreadEnded(const QString& id);
    void finishRemoval(const QString& id);
    // A removal of the source's id or device id is under way.
    bool removalUnderWay(const qel::archive::core::SourceSettings& source) const;
    void connectWaiting();
    void scheduleRetry(const qel::archive::core::SourceSettings& source);
    static std::vector<qel::archive::db::ArchiveDbSession*> sessionsOf(const ArchiveConnection& record);
    // At the stop, once the store threads have ended: what their stores still hold, in one ERROR.
    void reportUnwritten();
    bool onManagerThread() const;

    std::unordered_map<QString, ArchiveConnection, QStringHasher> m_connections;
    std::unordered_map<QString, qel::archive::core::Collector*, QStringHasher> m_collectors;
    qel::archive::segments::SegmentsCollector* m_segmentsCollector = nullptr;
    QThread* m_segmentsThread = nullptr;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> m_segmentsSession;
    gsl::not_null<qel::archive::db::ArchiveDbManager*> m_dbManager;
    qel::archive::server::VideoCollector m_videoSettings;

    // Connects that wait for a removal of their id or device id, in the order they came.
    std::vector<qel::archive::core::SourceSettings> m_connectAfterRemoval;
    // Sources without a database id, tried again later unless removed meanwhile.
    std::unordered_map<QString, qel::archive::core::SourceSettings, QStringHasher> m_retrying;
    int m_connectRetryMs = connectRetryMs;
    std::optional<int> m_storeFlushIntervalMs;
    std::chrono::milliseconds m_lastWriteWindow;
    qel::archive::server::FeedStore m_feedStore;
    qel::archive::server::TrackBounds m_trackBounds;
    qel::archive::server::TelemetryStoreBounds m_telemetryStore;
};

} // namespace qel::archive::assembly
