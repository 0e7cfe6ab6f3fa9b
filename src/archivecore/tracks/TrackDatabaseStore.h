#pragma once

#include "archivecore/dao/TrackArchive.h"
#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/tracks/TrackStore.h"

#include <gsl/pointers>

#include <QList>

#include <cstddef>
#include <memory>

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::tracks {

// The track collector's batched store on the store thread. Invariants: a track the archive did not write
// stays cached, ahead of newer ones, for the next flush; a written one leaves the cache and is announced
// once; at most cacheBound tracks are kept, the oldest dropped beyond.
class TrackDatabaseStore : public qel::archive::store::DatabaseMessageStore, public TrackStore
{
    Q_OBJECT

public:
    static constexpr int cacheBound = 10000;

    TrackDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> provider, int deviceIdInDb,
                       QObject* parent);
    // Over a given archive, such as one that fails on purpose.
    TrackDatabaseStore(std::unique_ptr<TrackArchive> archive, int deviceIdInDb, QObject* parent);
    // Writes nothing: a cached track is lost, with one ERROR.
    ~TrackDatabaseStore() override;

    void storeTrackMessage(const qelcore::Track& track) override;
    void start() override;
    void stop() override;

    int currentCacheSize() const override;
    void flushStorage() override;

signals:
    void trackAdded(qelcore::TrackId id);

private:
    void storeTrackMessagePriv(const qelcore::Track& track);

    std::unique_ptr<TrackArchive> m_archive;
    QList<qelcore::Track> m_cache;
};

} // namespace qel::archive::tracks
