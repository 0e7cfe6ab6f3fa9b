#include "archivecore/tracks/TrackDatabaseStore.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/store/FreedMemory.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

#include <QMetaObject>

#include <algorithm>
#include <string>
#include <vector>

namespace qel::archive::tracks {

namespace {

std::size_t storedPoints(const qelcore::Track& track)
{
    return static_cast<std::size_t>(track.points.size());
}

} // namespace

void TrackDatabaseStore::Tracks::append(Tracks& other)
{
    if (list.isEmpty()) {
        list.swap(other.list);
    } else {
        list.append(other.list);
        other.list.clear();
    }
    points += other.points;
    other.points = 0;
}

std::size_t TrackDatabaseStore::Tracks::trim(const TrackStoreBounds& bounds)
{
    int dropped = 0;
    std::size_t droppedPoints = 0;
    const int size = list.size();
    while (size - dropped > 1
           && (static_cast<std::size_t>(size - dropped) > bounds.backlogTracks
               || points - droppedPoints > bounds.backlogPoints)) {
        droppedPoints += storedPoints(list[dropped]);
        ++dropped;
    }
    if (dropped > 0) {
        list.erase(list.begin(), list.begin() + dropped);
        points -= droppedPoints;
    }
    return static_cast<std::size_t>(dropped);
}

TrackDatabaseStore::TrackDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> provider,
                                       int deviceIdInDb, QObject* parent, const TrackStoreBounds& bounds)
    : TrackDatabaseStore(std::make_unique<qel::archive::dao::TrackArchiveImpl>(provider), deviceIdInDb, parent,
                         bounds)
{
}

TrackDatabaseStore::TrackDatabaseStore(std::unique_ptr<TrackArchive> archive, int deviceIdInDb, QObject* parent,
                                       const TrackStoreBounds& bounds)
    : DatabaseMessageStore(deviceIdInDb, parent)
    , m_archive(std::move(archive))
    , m_bounds{std::max<std::size_t>(bounds.batchTracks, 1), std::max<std::size_t>(bounds.batchPoints, 1),
               std::max<std::size_t>(bounds.backlogTracks, 1), std::max<std::size_t>(bounds.backlogPoints, 1),
               std::max<std::size_t>(bounds.giveBackPoints, 1), std::max<std::size_t>(bounds.writePartPoints, 1)}
    , m_failures("TrackDatabaseStore", "tracks", deviceIdInDb)
{
}

TrackDatabaseStore::~TrackDatabaseStore()
{
    reportDropped(true);
    const int unwritten = currentCacheSize();
    if (unwritten != 0 && !lossReported()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "TrackDatabaseStore: " << unwritten << " tracks not written are lost";
    }
}

void TrackDatabaseStore::storeTrackMessage(const qelcore::Track& track)
{
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_inbox.list.push_back(track);
        m_inbox.points += storedPoints(track);
        // The cache may be a batch being written now: only what waits here can go.
        m_dropped += m_inbox.trim(m_bounds);
        post = !m_takePosted;
        m_takePosted = true;
    }
    reportDropped(false);
    if (post) {
        QMetaObject::invokeMethod(
            this,
            [this]() {
                takeInbox();
                flushWhenFull();
            },
            Qt::QueuedConnection);
    }
}

void TrackDatabaseStore::start()
{
    QMetaObject::invokeMethod(this, [this]() { startStore(); }, Qt::QueuedConnection);
}

void TrackDatabaseStore::stop()
{
    QMetaObject::invokeMethod(this, [this]() { stopStore(); }, Qt::QueuedConnection);
}

int TrackDatabaseStore::currentCacheSize() const
{
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    return m_cache.list.size() + m_inbox.list.size();
}

std::size_t TrackDatabaseStore::heldPoints() const
{
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    return m_cache.points + m_inbox.points;
}

const TrackStoreBounds& TrackDatabaseStore::bounds() const
{
    return m_bounds;
}

void TrackDatabaseStore::flushStorage()
{
    takeInbox();
    m_tracksSinceFlush = 0;
    m_pointsSinceFlush = 0;
    // While the session is not connected nothing is tried: an outage costs no failed write, nor a record, per track.
    const bool open = connectionOpen();
    // Nor does a write that fails for a lasting cause (a full disk) cost a record per track or per flush: the
    // tracks it could not write are counted in the store's log.
    std::string reason;
    std::vector<bool> written;
    if (open) {
        const qel::db::QuietFailures quiet;
        const int count = m_cache.list.size();
        int begin = 0;
        // Written points whose memory no give-back was asked for yet: small parts add up to a large batch too.
        std::size_t freedPoints = 0;
        // In parts of at most the bound's points (a larger track alone), each part's written tracks let go of their
        // points as soon as it is written: a backlog of long tracks is not held whole until the last of it is.
        do {
            int end = begin;
            std::size_t partPoints = 0;
            while (end < count
                   && (end == begin || partPoints + storedPoints(m_cache.list[end]) <= m_bounds.writePartPoints)) {
                partPoints += storedPoints(m_cache.list[end]);
                ++end;
            }
            std::vector<bool> partWritten = m_archive->insert(begin == 0 && end == count
                                                                   ? m_cache.list
                                                                   : m_cache.list.mid(begin, end - begin));
            partWritten.resize(static_cast<std::size_t>(end - begin), false);
            for (int i = begin; i < end; ++i) {
                if (!partWritten[static_cast<std::size_t>(i - begin)]) {
                    continue;
                }
                // Its identity stays for the announcement; the part's copies are gone, so its points go now.
                const std::lock_guard<std::mutex> lock(m_inboxMutex);
                qelcore::Track& track = m_cache.list[i];
                freedPoints += storedPoints(track);
                m_cache.points -= storedPoints(track);
                track.points = {};
                track.alarmEvents = {};
                track.classEvents = {};
            }
            written.insert(written.end(), partWritten.begin(), partWritten.end());
            if (freedPoints >= m_bounds.giveBackPoints) {
                // The points and the write's statements are freed now; the allocator would keep their pages.
                qel::archive::store::FreedMemory::noteLargeBatch();
                freedPoints = 0;
            }
            begin = end;
        } while (begin < count);
        reason = quiet.reason();
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Flush " << m_cache.list.size()
                                                     << (open ? " tracks into table" : " tracks kept: the database is not connected");
    Tracks kept;
    std::size_t stored = 0;
    for (int i = 0; i < m_cache.list.size(); ++i) {
        if (static_cast<std::size_t>(i) < written.size() && written[static_cast<std::size_t>(i)]) {
            emit trackAdded(m_cache.list[i].id);
            ++stored;
        } else {
            kept.list.push_back(m_cache.list[i]);
            kept.points += storedPoints(m_cache.list[i]);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_dropped += kept.trim(m_bounds);
        m_cache = std::move(kept);
    }
    if (open) {
        if (m_cache.list.isEmpty()) {
            m_failures.succeeded(stored);
        } else {
            m_failures.failed(reason, static_cast<std::size_t>(currentCacheSize()));
        }
    }
    reportDropped(!isRunning());
}

void TrackDatabaseStore::takeInbox()
{
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_takePosted = false;
        if (m_inbox.list.isEmpty()) {
            return;
        }
        m_tracksSinceFlush += static_cast<std::size_t>(m_inbox.list.size());
        m_pointsSinceFlush += m_inbox.points;
        m_cache.append(m_inbox);
        // Not being written here: the oldest go, so that no batch holds more than the bound.
        m_dropped += m_cache.trim(m_bounds);
    }
    reportDropped(false);
}

void TrackDatabaseStore::flushWhenFull()
{
    if (!isRunning() || m_flushPosted
        || (m_tracksSinceFlush < m_bounds.batchTracks && m_pointsSinceFlush < m_bounds.batchPoints)) {
        return;
    }
    // Behind the takes already waiting on this thread: when the writes fall behind the feed, those come along,
    // so that one write takes them all.
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_flushPosted = false;
            if (isRunning()
                && (m_tracksSinceFlush >= m_bounds.batchTracks || m_pointsSinceFlush >= m_bounds.batchPoints)) {
                flushAhead();
            }
        },
        Qt::QueuedConnection);
}

void TrackDatabaseStore::reportDropped(bool force)
{
    std::size_t dropped = 0;
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        dropped = m_dropped.takeDue(force);
    }
    if (dropped == 0)
    {
        return;
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
        << "TrackDatabaseStore: " << dropped << " oldest tracks not written are dropped (at most "
        << m_bounds.backlogTracks << " tracks and " << m_bounds.backlogPoints << " points wait for the database)";
}

} // namespace qel::archive::tracks
