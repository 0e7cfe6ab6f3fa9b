#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "log/Logger.h"

#include <QMetaObject>

namespace qel::archive::broadcastmessage {

BroadcastDatabaseStore::BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                               int sourceId, QObject* parent)
    : DatabaseMessageStore(sourceId, parent)
    , m_table(tableProvider->broadcastMessagesTable())
{
    reserveCache();
}

BroadcastDatabaseStore::~BroadcastDatabaseStore()
{
    if (!m_cache.empty()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "BroadcastDatabaseStore: " << m_cache.size() << " messages not written are lost";
    }
}

int BroadcastDatabaseStore::currentCacheSize() const
{
    return static_cast<int>(m_cache.size());
}

void BroadcastDatabaseStore::flushStorage()
{
    const bool committed = m_table->insert(m_cache, deviceIdInDb());
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Flush " << m_cache.size() << " messages into table";
    if (!committed) {
        if (m_cache.size() > cacheBound) {
            const std::size_t dropped = m_cache.size() - cacheBound;
            m_cache.erase(m_cache.begin(), m_cache.begin() + static_cast<std::ptrdiff_t>(dropped));
            APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
                << "BroadcastDatabaseStore: " << dropped << " oldest messages not written are dropped";
        }
        return;
    }
    m_cache.clear();
    reserveCache();
}

void BroadcastDatabaseStore::storeBroadcastMessage(const BroadcastMessage& message)
{
    QMetaObject::invokeMethod(this, [this, message]() { storeBroadcastMessagePriv(message); },
                              Qt::QueuedConnection);
}

void BroadcastDatabaseStore::start()
{
    QMetaObject::invokeMethod(this, [this]() { startStore(); }, Qt::QueuedConnection);
}

void BroadcastDatabaseStore::stop()
{
    QMetaObject::invokeMethod(this, [this]() { stopStore(); }, Qt::QueuedConnection);
}

void BroadcastDatabaseStore::storeBroadcastMessagePriv(const BroadcastMessage& message)
{
    m_cache.push_back(message);
}

void BroadcastDatabaseStore::reserveCache()
{
    m_cache.reserve(cacheSize());
}

} // namespace qel::archive::broadcastmessage
