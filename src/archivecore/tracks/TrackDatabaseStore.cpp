#include "archivecore/tracks/TrackDatabaseStore.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "log/Logger.h"

#include <QMetaObject>

#include <vector>

namespace qel::archive::tracks {

TrackDatabaseStore::TrackDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> provider,
                                       int deviceIdInDb, QObject* parent)
    : TrackDatabaseStore(std::make_unique<qel::archive::dao::TrackArchiveImpl>(provider), deviceIdInDb, parent)
{
}

TrackDatabaseStore::TrackDatabaseStore(std::unique_ptr<TrackArchive> archive, int deviceIdInDb, QObject* parent)
    : DatabaseMessageStore(deviceIdInDb, parent)
    , m_archive(std::move(archive))
{
}

TrackDatabaseStore::~TrackDatabaseStore()
{
    if (!m_cache.isEmpty() && !lossReported()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "TrackDatabaseStore: " << m_cache.size() << " tracks not written are lost";
    }
}

void TrackDatabaseStore::storeTrackMessage(const qelcore::Track& track)
{
    QMetaObject::invokeMethod(this, [this, track]() { storeTrackMessagePriv(track); }, Qt::QueuedConnection);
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
    return m_cache.size();
}

void TrackDatabaseStore::flushStorage()
{
    // While the session is not connected nothing is tried: an outage costs no failed write, nor a record, per track.
    const bool open = connectionOpen();
    const std::vector<bool> written = open ? m_archive->insert(m_cache) : std::vector<bool>{};
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
        << "Flush " << m_cache.size() << (open ? " tracks into table" : " tracks kept: the database is not connected");
    QList<qelcore::Track> kept;
    for (int i = 0; i < m_cache.size(); ++i) {
        if (static_cast<std::size_t>(i) < written.size() && written[static_cast<std::size_t>(i)]) {
            emit trackAdded(m_cache[i].id);
        } else {
            kept.push_back(m_cache[i]);
        }
    }
    if (kept.size() > cacheBound) {
        const int dropped = kept.size() - cacheBound;
        kept.erase(kept.begin(), kept.begin() + dropped);
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "TrackDatabaseStore: " << dropped << " oldest tracks not written are dropped";
    }
    m_cache = kept;
}

void TrackDatabaseStore::storeTrackMessagePriv(const qelcore::Track& track)
{
    m_cache.push_back(track);
}

} // namespace qel::archive::tracks
