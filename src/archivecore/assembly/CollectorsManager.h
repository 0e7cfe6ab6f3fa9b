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

#include <memory>
#include <unordered_map>
#include <unordered_set>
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

namespace qel::archive::core {
class TargetMetaSignals;
}

namespace qel::archive::preview {
class PreviewCollector;
}

namespace qel::archive::assembly {

// Puts the recording of every source together and takes it apart again: per source a device link, a
// collectors thread and a store thread, three sessions, the collectors with their stores and their links to
// the one recording intervals collector. A source is taken down so that every store writes its last batch
// and every interval is closed before anything is deleted. Lives on the main thread; calls from other
// threads are posted there.
class CollectorsManager : public QObject
{
public:
    static constexpr int connectRetryMs = 60000;

    CollectorsManager(gsl::not_null<qel::archive::db::ArchiveDbManager*> dbManager,
                      const qel::archive::server::VideoCollector& settings, QObject* parent);
    ~CollectorsManager() override;

    void connectToSources(const std::vector<qel::archive::core::SourceSettings>& sources);
    void connectToSource(const qel::archive::core::SourceSettings& source);
    void removeSource(const QString& id);

    // Tests shorten the wait before a source without a database id is tried again.
    void setConnectRetryInterval(int milliseconds);

    // How every camera stream's recording is supervised: no try limit, 1000 ms between tries, 30000 ms to
    // connect, 10000 ms without data before it reconnects.
    static zef::net::StableLinkPolicySettings recordingPolicy();

private:
    struct QStringHasher
    {
        std::size_t operator()(const QString& text) const { return qHash(text); }
    };

    struct ArchiveConnection
    {
        QString deviceId;
        int sourceId = 0;
        qelcore::DeviceConnection* connection = nullptr;
        std::unique_ptr<QThread> collectorsThread;
        std::unique_ptr<QThread> storeThread;
        std::vector<qel::archive::core::SourceCameraStreamSettings> streams;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> collectorsSession;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> tracksSession;
        std::unique_ptr<qel::archive::db::ArchiveDbSession> previewSession;
        // Lives on the store thread, so that its quit can be queued behind the stores' last flushes.
        std::unique_ptr<QObject> storeThreadContext;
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
    std::unique_ptr<qel::archive::core::Collector> buildBroadcastCollector(const ArchiveConnection& record);
    std::unique_ptr<qel::archive::core::Collector> buildTelemetryCollector(const ArchiveConnection& record);
    std::unique_ptr<qel::archive::core::Collector> buildTrackCollector(const ArchiveConnection& record,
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
    void finishRemoval(const QString& id);
    void scheduleRetry(const qel::archive::core::SourceSettings& source);
    bool onManagerThread() const;

    std::unordered_map<QString, ArchiveConnection, QStringHasher> m_connections;
    std::unordered_map<QString, qel::archive::core::Collector*, QStringHasher> m_collectors;
    qel::archive::segments::SegmentsCollector* m_segmentsCollector = nullptr;
    QThread* m_segmentsThread = nullptr;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> m_segmentsSession;
    gsl::not_null<qel::archive::db::ArchiveDbManager*> m_dbManager;
    qel::archive::server::VideoCollector m_videoSettings;

    // Ids whose removal is under way, and the connects that wait for it.
    std::unordered_set<QString, QStringHasher> m_removing;
    std::unordered_map<QString, qel::archive::core::SourceSettings, QStringHasher> m_connectAfterRemoval;
    // Sources without a database id, tried again later unless removed meanwhile.
    std::unordered_map<QString, qel::archive::core::SourceSettings, QStringHasher> m_retrying;
    int m_connectRetryMs = connectRetryMs;
};

} // namespace qel::archive::assembly
