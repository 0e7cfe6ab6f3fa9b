/*
 * Merges a device's track updates into live tracks in memory and hands each track to the store
 * when it ends: when the device removes it, or when a bound on one track, on the source's points
 * and events, or on the number of live tracks is reached. finishTrack is the one way to the store.
 * m_livePoints and m_liveEvents are running sums over m_liveTracks, so whatever changes a live
 * track has to adjust them too.
 */
#include "archivecore/tracks/TrackCollector.h"

#include "archivecore/store/FreedMemory.h"
#include "core/tracks/ClassificationEventUtility.h"
#include "core/tracks/TrackOp.h"
#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <algorithm>
#include <utility>
#include <functional>
#include <string>

namespace qel::archive::tracks {

namespace {

const QString tracksKey = QStringLiteral("tracks");

std::size_t pointsOf(const qelcore::Track& track)
{
    return static_cast<std::size_t>(track.points.size());
}

// Alarms and class changes share one bound, so they are counted together.
std::size_t eventsOf(const qelcore::Track& track)
{
    return static_cast<std::size_t>(track.alarmEvents.size()) + static_cast<std::size_t>(track.classEvents.size());
}

// The newest `keep` of the list.
template <typename List>
std::size_t keepNewest(List& list, std::size_t keep)
{
    // Counts on the oldest being in front: 12 entries with a keep of 5 lose the first 7, and 7 is
    // returned.
    const std::size_t size = static_cast<std::size_t>(list.size());
    if (size <= keep) {
        return 0;
    }
    list.erase(list.begin(), list.begin() + static_cast<int>(size - keep));
    return size - keep;
}

} // namespace

// Takes in the four parts of the id; the multiplication makes their order count, and unsigned
// overflow simply wraps.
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
                               std::unique_ptr<TrackStore> store, QObject* parent,
                               const LiveTrackBounds& bounds)
    : WebsocketMessageCollector(connection, parent)
    , m_store(std::move(store))
    , m_bounds(bounds)
{
    // A bound of 0 would cut away every point or event, or finish each track as soon as it has
    // one, so 1 is the least.
    m_bounds.pointsPerTrack = std::max<std::size_t>(m_bounds.pointsPerTrack, 1);
    m_bounds.eventsPerTrack = std::max<std::size_t>(m_bounds.eventsPerTrack, 1);
    m_bounds.pointsPerSource = std::max<std::size_t>(m_bounds.pointsPerSource, 1);
    m_bounds.eventsPerSource = std::max<std::size_t>(m_bounds.eventsPerSource, 1);
}

TrackCollector::~TrackCollector()
{
    reportBounds(true);
    // Tracks still live are let go here without being stored.
    m_liveTracks.clear();
    m_store.reset();
}

std::size_t TrackCollector::liveTrackCount() const
{
    return m_liveTracks.size();
}

std::size_t TrackCollector::livePointCount() const
{
    return m_livePoints;
}

std::size_t TrackCollector::liveEventCount() const
{
    return m_liveEvents;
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
    reportBounds(true);
    m_store->stop();
}

void TrackCollector::handleSubTracks(const QJsonObject& message)
{
    // Read whole before the first change: a bad message changes nothing.
    const auto updates = json::fromObject<QList<qelcore::Track>>(message, tracksKey);
    // Counts what the message brought, including points cut later, since it measures the memory
    // the message took.
    std::size_t updatePoints = 0;
    for (const auto& update : updates) {
        updatePoints += pointsOf(update);
        // Tested before the merge: with a bound of 1000 points, 990 live and 20 new would make
        // 1010, so the 990 are stored and the 20 start a new live track. Reaching the bound
        // exactly still merges.
        auto live = m_liveTracks.find(update.id);
        if (live != m_liveTracks.end()
            && (pointsOf(live->second.track) + pointsOf(update) > m_bounds.pointsPerTrack
                || eventsOf(live->second.track) + eventsOf(update) > m_bounds.eventsPerTrack)) {
            // Stored as if it had ended here; the update starts the track anew, which the archive appends to it.
            ++m_unreported.trackFinishes;
            finishTrack(live);
            // finishTrack erased the entry, so the iterator is dead; end() leads the update into
            // the branch for a new track.
            live = m_liveTracks.end();
        }
        if (live != m_liveTracks.end()) {
            qelcore::Track& track = live->second.track;
            // The old sizes are taken off before the merge and the new ones added after it, so the
            // sums hold however many entries the merge leaves.
            m_livePoints -= pointsOf(track);
            m_liveEvents -= eventsOf(track);
            track += update;
            m_livePoints += pointsOf(track);
            m_liveEvents += eventsOf(track);
            // A counter rather than a time, so no two tracks share a value and the smallest is the
            // one updated longest ago.
            live->second.lastUpdate = ++m_updates;
        } else {
            // Makes room before the insertion, so the map does not grow past the bound.
            if (m_liveTracks.size() >= liveTracksBound) {
                finishOldestTrack();
            }
            LiveTrack fresh{update, ++m_updates};
            // One update alone can exceed a track's bounds; merged tracks cannot, as the test
            // above has ended them first.
            cutToTrackBounds(fresh.track);
            m_livePoints += pointsOf(fresh.track);
            m_liveEvents += eventsOf(fresh.track);
            m_liveTracks.emplace(update.id, std::move(fresh));
        }
        // Run after each update, not once per message, so the sums pass the bounds by one update
        // at most.
        finishOldestWhileOverSourceBounds();
    }
    if (m_unreported.any()) {
        reportBounds(false);
    }
    if (updatePoints >= qel::archive::store::FreedMemory::largePoints) {
        // The message's JSON and its parsed copy are freed once it is handled: the allocator would keep their pages.
        qel::archive::store::FreedMemory::noteLargeBatch();
    }
}

void TrackCollector::handleRemoveTracks(const QJsonObject& message)
{
    // The whole list is read first, so a malformed message ends no track; ids that are not live
    // are passed over.
    const auto ids = json::fromObject<QList<qelcore::TrackId>>(message, tracksKey);
    for (const auto& id : ids) {
        const auto live = m_liveTracks.find(id);
        if (live != m_liveTracks.end()) {
            finishTrack(live);
        }
    }
}

// Erases the entry, so the caller must not use its iterator, or a reference into the entry,
// afterwards.
void TrackCollector::finishTrack(LiveTracks::iterator live)
{
    // The sizes have to be taken off before the move below empties the track.
    m_livePoints -= pointsOf(live->second.track);
    m_liveEvents -= eventsOf(live->second.track);
    qelcore::Track track = std::move(live->second.track);
    // It waits for the database as it is now: without the room its vector grew for further updates.
    track.points.squeeze();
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
    // Refers into the map's entry, so the warning is written before finishTrack erases it.
    const qelcore::TrackId& id = oldest->first;
    APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
        << "TrackCollector: " << liveTracksBound << " live tracks, finishing the one updated longest ago: unique "
        << strings::peerTextForLog(id.unique) << " unit " << strings::peerTextForLog(id.unit) << " device " << strings::peerTextForLog(id.device)
        << " source " << id.source;
    finishTrack(oldest);
}

void TrackCollector::cutToTrackBounds(qelcore::Track& track)
{
    m_unreported.droppedPoints += keepNewest(track.points, m_bounds.pointsPerTrack);
    // With a bound of 100, 30 class changes and 90 alarms, all 30 and the newest 70 alarms stay.
    // The class changes are cut to the bound first, so the subtraction below cannot go under zero.
    if (eventsOf(track) > m_bounds.eventsPerTrack) {
        // The class changes first: they are few, and the stored class is decided from them.
        m_unreported.droppedEvents += keepNewest(track.classEvents, m_bounds.eventsPerTrack);
        m_unreported.droppedEvents += keepNewest(
            track.alarmEvents, m_bounds.eventsPerTrack - static_cast<std::size_t>(track.classEvents.size()));
    }
}

void TrackCollector::finishOldestWhileOverSourceBounds()
{
    // Each round removes one track and its share of the sums; the check for an empty map keeps
    // min_element from returning end(). A track that is over a bound by itself is finished too,
    // even if just updated.
    while (!m_liveTracks.empty()
           && (m_livePoints > m_bounds.pointsPerSource || m_liveEvents > m_bounds.eventsPerSource)) {
        const auto oldest = std::min_element(m_liveTracks.begin(), m_liveTracks.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second.lastUpdate < b.second.lastUpdate;
                                             });
        ++m_unreported.sourceFinishes;
        finishTrack(oldest);
    }
}

void TrackCollector::reportBounds(bool force)
{
    if (!m_unreported.any()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first report goes out at once, as no earlier one is set; within the interval the counts
    // are kept and added to the next.
    if (!force && m_lastBoundReport && now - *m_lastBoundReport < boundReportInterval) {
        return;
    }
    m_lastBoundReport = now;
    APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
        << "TrackCollector: live tracks stored as ended at a bound: " << m_unreported.trackFinishes << " at "
        << m_bounds.pointsPerTrack << " points or " << m_bounds.eventsPerTrack << " events of a track, "
        << m_unreported.sourceFinishes << " at " << m_bounds.pointsPerSource << " points or "
        << m_bounds.eventsPerSource << " events of the source's live tracks; oldest of updates larger than a track "
        << "dropped: " << m_unreported.droppedPoints << " points, " << m_unreported.droppedEvents << " events";
    // Cleared only after the counts were logged, so each is reported once.
    m_unreported = BoundCounts{};
}

} // namespace qel::archive::tracks
