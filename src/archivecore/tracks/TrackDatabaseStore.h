#pragma once

#include "archivecore/dao/TrackArchive.h"
#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/store/DropCount.h"
#include "archivecore/store/FreedMemory.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/tracks/TrackStore.h"

#include <gsl/pointers>

#include <QList>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::tracks {

// When the running store writes besides its period, and how much may wait for the database.
struct TrackStoreBounds
{
    // A write starts once this many tracks, or this many of their points, came since the last one.
    std::size_t batchTracks = 1000;
    std::size_t batchPoints = 100000;
    // Besides the batch being written, at most this many tracks and points wait; beyond, the oldest go.
    std::size_t backlogTracks = 10000;
    std::size_t backlogPoints = 1000000;
    // A write of at least this many points gives the memory it freed back to the system (FreedMemory).
    std::size_t giveBackPoints = qel::archive::store::FreedMemory::largePoints;
    // A flush writes its tracks in parts of at most this many points (a longer track alone), and lets each part's
    // points go once it is written, not when the whole flush is.
    std::size_t writePartPoints = 100000;
};

// The track collector's batched store on the store thread. It writes every minute, once a batch's worth of
// tracks has come, and at each stop. Invariants: a track the archive did not write stays cached, ahead of newer
// ones, for the next flush; a written one leaves the cache and is announced once. Bounded whether writes fail
// or only fall behind the feed: besides the batch being written at most backlogTracks tracks (and backlogPoints
// points, the newest track always kept) wait, and no batch holds more; beyond, the oldest waiting ones are
// dropped, counted in one ERROR a minute and once more at a stop. Writes that keep failing cost one ERROR when
// they start, one a minute with their count, and one INFO when a write succeeds again, not a record per track.
class TrackDatabaseStore : public qel::archive::store::DatabaseMessageStore, public TrackStore
{
    Q_OBJECT

public:
    // The default backlog bound, in tracks.
    static constexpr int cacheBound = 10000;
    // Drops are reported at most this often (and at each stop).

    TrackDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> provider, int deviceIdInDb,
                       QObject* parent, const TrackStoreBounds& bounds = TrackStoreBounds{});
    // Over a given archive, such as one that fails on purpose.
    TrackDatabaseStore(std::unique_ptr<TrackArchive> archive, int deviceIdInDb, QObject* parent,
                       const TrackStoreBounds& bounds = TrackStoreBounds{});
    // Writes nothing: a cached track is lost, with one ERROR.
    ~TrackDatabaseStore() override;

    // Any thread.
    void storeTrackMessage(const qelcore::Track& track) override;
    void start() override;
    void stop() override;

    // The tracks taken or waiting and not yet written; on the store thread.
    int currentCacheSize() const override;
    // The points of those tracks not yet written; any thread.
    std::size_t heldPoints() const;
    void flushStorage() override;
    const TrackStoreBounds& bounds() const;

signals:
    void trackAdded(qelcore::TrackId id);

private:
    // Tracks with the sum of their points, so that a bound is checked without walking them.
    struct Tracks
    {
        QList<qelcore::Track> list;
        std::size_t points = 0;

        void append(Tracks& other);
        // Drops the oldest beyond the bounds, always keeping the newest; tells how many went.
        std::size_t trim(const TrackStoreBounds& bounds);
    };

    // On the store thread: what came moves behind the cache, which keeps its newest within the bounds.
    void takeInbox();
    void flushWhenFull();
    // Logs the drops not yet reported when a minute has passed since the last report, or when forced.
    void reportDropped(bool force);

    std::unique_ptr<TrackArchive> m_archive;
    const TrackStoreBounds m_bounds;
    Tracks m_cache;
    // Since the last write was tried.
    std::size_t m_tracksSinceFlush = 0;
    std::size_t m_pointsSinceFlush = 0;
    bool m_flushPosted = false;
    qel::archive::store::WriteFailureLog m_failures;

    // What the collector handed over and the store thread has not taken yet: a write that takes long keeps the
    // store thread busy, and the tracks that come meanwhile wait here, bounded, instead of in its event queue.
    mutable std::mutex m_inboxMutex;
    Tracks m_inbox;
    bool m_takePosted = false;
    store::DropCount m_dropped;
};

} // namespace qel::archive::tracks
