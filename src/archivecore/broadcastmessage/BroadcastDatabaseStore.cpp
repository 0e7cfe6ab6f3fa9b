#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "log/Logger.h"

#include <QMetaObject>

namespace qel::archive::broadcastmessage {

BroadcastDatabaseStore::BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                               int sourceId, QObject* parent, const BroadcastFlushRule& rule)
    : DatabaseMessageStore(sourceId, parent)
    , m_table(tableProvider->broadcastMessagesTable())
    , m_rule(rule)
{
    setFlushInterval(rule.periodMs);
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
    m_sinceFlush = 0;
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

void BroadcastDatabaseStore::storeBroadcastMessages(std::vector<BroadcastMessage> messages)
{
    QMetaObject::invokeMethod(
        this, [this, batch = std::move(messages)]() mutable { storeBroadcastMessagesPriv(std::move(batch)); },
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
    ++m_sinceFlush;
    flushWhenFull();
}

void BroadcastDatabaseStore::storeBroadcastMessagesPriv(std::vector<BroadcastMessage> messages)
{
    m_sinceFlush += messages.size();
    if (m_cache.empty()) {
        m_cache = std::move(messages);
    } else {
        m_cache.insert(m_cache.end(), std::make_move_iterator(messages.begin()),
                       std::make_move_iterator(messages.end()));
    }
    flushWhenFull();
}

void BroadcastDatabaseStore::flushWhenFull()
{
    if (!isRunning() || m_sinceFlush < m_rule.records || m_flushPosted) {
        return;
    }
    // Behind the batches already waiting on this thread: when the writes fall behind the feed, they come
    // along, so that a slow commit is paid once for all of them.
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_flushPosted = false;
            if (isRunning() && m_sinceFlush >= m_rule.records) {
                flushAhead();
            }
        },
        Qt::QueuedConnection);
}

void BroadcastDatabaseStore::reserveCache()
{
    m_cache.reserve(cacheSize());
}

} // namespace qel::archive::broadcastmessage
