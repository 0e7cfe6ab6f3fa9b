#pragma once

#include "archivecore/server/WebsocketMessageCollector.h"
#include "archivecore/tracks/TrackStore.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qel::archive::tracks {

// What the live tracks of one source may hold; events are the alarm and classification events together.
struct LiveTrackBounds
{
    // A track of two hours at 10 Hz fits.
    std::size_t pointsPerTrack = 72000;
    std::size_t eventsPerTrack = 72000;
    // Over all live tracks of the source.
    std::size_t pointsPerSource = 1000000;
    std::size_t eventsPerSource = 1000000;
};

// Merges the feed's "tracks" updates into live tracks and hands each track to its store once, when
// "removetracks" ends it, with its object class settled then.
class TrackCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    // Beyond it, the live track updated longest ago is finished as a removal would finish it.
    static constexpr std::size_t liveTracksBound = 10000;
    // The bounds' finishes are told at the first one, then in one WARNING a minute at most.
    static constexpr std::chrono::seconds boundReportInterval{60};

    struct TrackIdHasher
    {
        std::size_t operator()(const qelcore::TrackId& id) const;
    };

    // An update that would take a live track past its bounds first finishes the track as a removal would, and
    // then starts it anew; past the source's bounds, the live tracks updated longest ago are finished so. An
    // update alone larger than a track's bounds keeps its newest points and events.
    TrackCollector(gsl::not_null<qelcore::DeviceConnection*> connection, std::unique_ptr<TrackStore> store,
                   QObject* parent, const LiveTrackBounds& bounds = LiveTrackBounds{});
    // Live tracks are dropped: a track the device never removed is not stored.
    ~TrackCollector() override;

    std::size_t liveTrackCount() const;
    // Over all live tracks.
    std::size_t livePointCount() const;
    std::size_t liveEventCount() const;

protected:
    std::vector<std::string> getTypeMessages() const override;
    void handleObject(const QJsonObject& message, const std::string& type) override;
    void startStore() override;
    void stopStore() override;

private:
    struct LiveTrack
    {
        qelcore::Track track;
        // Order of the latest update among all live tracks.
        std::uint64_t lastUpdate = 0;
    };
    using LiveTracks = std::unordered_map<qelcore::TrackId, LiveTrack, TrackIdHasher>;

    void handleSubTracks(const QJsonObject& message);
    void handleRemoveTracks(const QJsonObject& message);
    void finishTrack(LiveTracks::iterator live);
    void finishOldestTrack();
    // Keeps the newest points and events of an update larger than a track's bounds.
    void cutToTrackBounds(qelcore::Track& track);
    void finishOldestWhileOverSourceBounds();
    void reportBounds(bool force);

    std::unique_ptr<TrackStore> m_store;
    LiveTracks m_liveTracks;
    std::uint64_t m_updates = 0;
    LiveTrackBounds m_bounds;
    std::size_t m_livePoints = 0;
    std::size_t m_liveEvents = 0;

    // Not yet reported: tracks finished at a track's bounds, at the source's, and what oversized updates lost.
    struct BoundCounts
    {
        std::size_t trackFinishes = 0;
        std::size_t sourceFinishes = 0;
        std::size_t droppedPoints = 0;
        std::size_t droppedEvents = 0;
        bool any() const { return trackFinishes + sourceFinishes + droppedPoints + droppedEvents > 0; }
    };
    BoundCounts m_unreported;
    std::optional<std::chrono::steady_clock::time_point> m_lastBoundReport;
};

} // namespace qel::archive::tracks
