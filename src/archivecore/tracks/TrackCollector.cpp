#include "archivecore/tracks/TrackCollector.h"

#include "core/tracks/ClassificationEventUtility.h"
#include "core/tracks/TrackOp.h"
#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <algorithm>
#include <functional>
#include <string>

namespace qel::archive::tracks {

namespace {

const QString tracksKey = QStringLiteral("tracks");

} // namespace

std::size_t TrackCollector::TrackIdHasher::operator()(const qelcore::TrackId& id) const
{
    const std::hash<std::string> text;
    std::size_t h = 17;
    h = h * 31 + static_cast<std::size_t>(id.source);
    h = h * 31 + text(id.unique.toStdString());
    h = h * 31 + text(id.unit.toStdString());
    h = h * 31 + text(id.device.toStdString());
    return h;
}

TrackCollector::TrackCollector(gsl::not_null<qelcore::DeviceConnection*> connection,
                               std::unique_ptr<TrackStore> store, QObject* parent)
    : WebsocketMessageCollector(connection, parent)
    , m_store(std::move(store))
{
}

TrackCollector::~TrackCollector()
{
    m_liveTracks.clear();
    m_store.reset();
}

std::size_t TrackCollector::liveTrackCount() const
{
    return m_liveTracks.size();
}

std::vector<std::string> TrackCollector::getTypeMessages() const
{
    return {"tracks", "removetracks"};
}

void TrackCollector::handleObject(const QJsonObject& message, const std::string& type)
{
    if (type == "tracks") {
        handleSubTracks(message);
    } else if (type == "removetracks") {
        handleRemoveTracks(message);
    }
}

void TrackCollector::startStore()
{
    m_store->start();
}

void TrackCollector::stopStore()
{
    m_store->stop();
}

void TrackCollector::handleSubTracks(const QJsonObject& message)
{
    // Read whole before the first change: a bad message changes nothing.
    const auto updates = json::fromObject<QList<qelcore::Track>>(message, tracksKey);
    for (const auto& update : updates) {
        auto live = m_liveTracks.find(update.id);
        if (live != m_liveTracks.end()) {
            live->second.track += update;
            live->second.lastUpdate = ++m_updates;
            continue;
        }
        if (m_liveTracks.size() >= liveTracksBound) {
            finishOldestTrack();
        }
        m_liveTracks.emplace(update.id, LiveTrack{update, ++m_updates});
    }
}

void TrackCollector::handleRemoveTracks(const QJsonObject& message)
{
    const auto ids = json::fromObject<QList<qelcore::TrackId>>(message, tracksKey);
    for (const auto& id : ids) {
        const auto live = m_liveTracks.find(id);
        if (live != m_liveTracks.end()) {
            finishTrack(live);
        }
    }
}

void TrackCollector::finishTrack(LiveTracks::iterator live)
{
    qelcore::Track track = live->second.track;
    // The class rule needs the last point's time; a track without points keeps the class its merges left.
    if (!track.points.isEmpty()) {
        track.objectClass = qelcore::getObjectClassWithMaxDuration(track.classEvents, track.points.last().timestamp);
    }
    m_store->storeTrackMessage(track);
    m_liveTracks.erase(live);
}

void TrackCollector::finishOldestTrack()
{
    const auto oldest = std::min_element(m_liveTracks.begin(), m_liveTracks.end(), [](const auto& a, const auto& b) {
        return a.second.lastUpdate < b.second.lastUpdate;
    });
    const qelcore::TrackId& id = oldest->first;
    APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
        << "TrackCollector: " << liveTracksBound << " live tracks, finishing the one updated longest ago: unique "
        << strings::peerTextForLog(id.unique) << " unit " << strings::peerTextForLog(id.unit) << " device " << strings::peerTextForLog(id.device)
        << " source " << id.source;
    finishTrack(oldest);
}

} // namespace qel::archive::tracks
