#pragma once

#include "archivecore/server/WebsocketMessageCollector.h"
#include "archivecore/tracks/TrackStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qel::archive::tracks {

// Merges the feed's "tracks" updates into live tracks and hands each track to its store once, when
// "removetracks" ends it, with its object class settled then.
class TrackCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    // Beyond it, the live track updated longest ago is finished as a removal would finish it.
    static constexpr std::size_t liveTracksBound = 10000;

    struct TrackIdHasher
    {
        std::size_t operator()(const qelcore::TrackId& id) const;
    };

    TrackCollector(gsl::not_null<qelcore::DeviceConnection*> connection, std::unique_ptr<TrackStore> store,
                   QObject* parent);
    // Live tracks are dropped: a track the device never removed is not stored.
    ~TrackCollector() override;

    std::size_t liveTrackCount() const;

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

    std::unique_ptr<TrackStore> m_store;
    LiveTracks m_liveTracks;
    std::uint64_t m_updates = 0;
};

} // namespace qel::archive::tracks
