#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/store/FreedMemory.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>

namespace qel::archive::broadcastmessage {

namespace {

std::size_t textBytes(const std::vector<BroadcastMessage>& messages)
{
    std::size_t bytes = 0;
    for (const auto& message : messages) {
        bytes += message.message.size();
    }
    return bytes;
}

} // namespace

BroadcastDatabaseStore::BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                               int sourceId, QObject* parent, const BroadcastFlushRule& rule,
                                               std::size_t backlogBound, std::size_t backlogBytes)
    : DatabaseMessageStore(sourceId, parent)
    , m_table(tableProvider->broadcastMessagesTable())
    , m_rule(rule)
    , m_backlogBound(std::max<std::size_t>(backlogBound, 1))
    , m_backlogBytes(std::max<std::size_t>(backlogBytes, 1))
    , m_failures("BroadcastDatabaseStore", "messages", sourceId)
{
    setFlushInterval(rule.periodMs);
    reserveCache();
}

BroadcastDatabaseStore::~BroadcastDatabaseStore()
{
    reportDropped(true);
    const std::size_t unwritten = static_cast<std::size_t>(currentCacheSize());
    if (unwritten != 0 && !lossReported()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "BroadcastDatabaseStore: " << unwritten << " messages not written are lost";
    }
}

int BroadcastDatabaseStore::currentCacheSize() const
{
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    return static_cast<int>(m_parked.size() + m_cache.size() + m_inbox.size());
}

std::size_t BroadcastDatabaseStore::backlogBound() const
{
    return m_backlogBound;
}

std::size_t BroadcastDatabaseStore::backlogBytes() const
{
    return m_backlogBytes;
}

void BroadcastDatabaseStore::flushStorage()
{
    takeInbox();
    m_sinceFlush = 0;
    if (!connectionOpen()) {
        park();
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Flush " << m_parked.size() + m_cache.size() << " messages kept: the database is not connected";
        reportDropped(!isRunning());
        return;
    }
    const std::size_t waiting = m_parked.size() + m_cache.size();
    // A write a second that fails for a lasting cause (a full disk) costs no ERROR each: the store's log tells it.
    const qel::db::QuietFailures quiet;
    const bool parked = !m_parked.empty();
    // What waited while the writes could not be made: behind failed writes (an outage), or more than two flushes'
    // batches behind a write that waited (a lock).
    const bool backlog = parked || m_cache.size() > 2 * m_rule.records;
    bool committed = writeParked();
    // A flush with nothing at all still writes its (empty) batch; one that wrote a backlog needs no empty one.
    if (committed && !(parked && m_cache.empty())) {
        committed = m_table->insert(m_cache, deviceIdInDb());
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Flush " << waiting << " messages into table";
    if (committed) {
        m_failures.succeeded(waiting);
        std::size_t writtenBytes = 0;
        {
            const std::lock_guard<std::mutex> lock(m_inboxMutex);
            writtenBytes = m_cacheBytes;
            m_cache.clear();
            m_cacheBytes = 0;
            // A backlog's room goes with it.
            if (m_cache.capacity() > 2 * m_rule.records) {
                std::vector<BroadcastMessage>().swap(m_cache);
            }
            reserveCache();
        }
        if (backlog || writtenBytes >= qel::archive::store::FreedMemory::largeBytes) {
            // A backlog written after an outage, or large messages: the allocator would keep the pages of their
            // copies for the writes.
            qel::archive::store::FreedMemory::noteLargeBatch();
        }
    } else {
        // Behind what waited already, packed: a write that fails may go on failing for minutes.
        park();
        // A store with nothing kept lost nothing: its empty batch's failure is no outage of its own.
        if (const auto kept = static_cast<std::size_t>(currentCacheSize()); kept > 0) {
            m_failures.failed(quiet.reason(), kept);
        }
    }
    reportDropped(!isRunning());
}

bool BroadcastDatabaseStore::writeParked()
{
    while (!m_parked.empty()) {
        const std::vector<BroadcastMessage> batch = m_parked.front(std::max<std::size_t>(m_rule.records, 1),
                                                                   backlogBatchBytes);
        if (!m_table->insert(batch, deviceIdInDb())) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_parked.dropFront(batch.size());
    }
    return true;
}

void BroadcastDatabaseStore::park()
{
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    std::size_t packed = 0;
    for (const BroadcastMessage& message : m_cache) {
        if (!m_parked.push(message)) {
            break;
        }
        m_cacheBytes -= message.message.size();
        ++packed;
    }
    // What could not be packed (no memory could be mapped) stays as it is, behind.
    m_cache.erase(m_cache.begin(), m_cache.begin() + static_cast<std::ptrdiff_t>(packed));
    if (m_cache.empty() && m_cache.capacity() > 2 * m_rule.records) {
        std::vector<BroadcastMessage>().swap(m_cache);
    }
}

void BroadcastDatabaseStore::storeBroadcastMessage(const BroadcastMessage& message)
{
    storeBroadcastMessages({message});
}

void BroadcastDatabaseStore::storeBroadcastMessages(std::vector<BroadcastMessage> messages)
{
    bool post = false;
    {
        const std::size_t bytes = textBytes(messages);
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        if (m_inbox.empty()) {
            m_inbox = std::move(messages);
        } else {
            m_inbox.insert(m_inbox.end(), std::make_move_iterator(messages.begin()),
                           std::make_move_iterator(messages.end()));
        }
        m_inboxBytes += bytes;
        // The cache may be a batch being written now: only what waits here can go.
        trimLocked(m_inbox, m_inboxBytes);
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

void BroadcastDatabaseStore::start()
{
    QMetaObject::invokeMethod(this, [this]() { startStore(); }, Qt::QueuedConnection);
}

void BroadcastDatabaseStore::stop()
{
    QMetaObject::invokeMethod(this, [this]() { stopStore(); }, Qt::QueuedConnection);
}

int BroadcastDatabaseStore::retryIntervalMs() const
{
    return m_rule.periodMs;
}

void BroadcastDatabaseStore::takeInbox()
{
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_takePosted = false;
        if (m_inbox.empty()) {
            return;
        }
        m_sinceFlush += m_inbox.size();
        if (m_cache.empty()) {
            m_cache.swap(m_inbox);
        } else {
            m_cache.insert(m_cache.end(), std::make_move_iterator(m_inbox.begin()),
                           std::make_move_iterator(m_inbox.end()));
            m_inbox.clear();
        }
        m_cacheBytes += m_inboxBytes;
        m_inboxBytes = 0;
        // Not being written here: the oldest go, so that no batch holds more than the bounds.
        trimWaitingLocked();
    }
    reportDropped(false);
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
    m_cache.reserve(std::min(cacheSize(), m_backlogBound));
}

void BroadcastDatabaseStore::trimLocked(std::vector<BroadcastMessage>& messages, std::size_t& bytes)
{
    std::size_t dropped = 0;
    while (messages.size() - dropped > 1
           && (messages.size() - dropped > m_backlogBound || bytes > m_backlogBytes)) {
        bytes -= messages[dropped].message.size();
        ++dropped;
    }
    if (dropped > 0) {
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(dropped));
        noteDroppedLocked(dropped);
    }
}

void BroadcastDatabaseStore::trimWaitingLocked()
{
    // The packed ones are the oldest: they go first.
    std::size_t dropped = 0;
    while (!m_parked.empty() && m_parked.size() + m_cache.size() > 1
           && (m_parked.size() + m_cache.size() > m_backlogBound
               || m_parked.bytes() + m_cacheBytes > m_backlogBytes)) {
        m_parked.dropFront(1);
        ++dropped;
    }
    if (dropped > 0) {
        noteDroppedLocked(dropped);
    }
    trimLocked(m_cache, m_cacheBytes);
}

void BroadcastDatabaseStore::noteDroppedLocked(std::size_t count)
{
    m_dropped += count;
}

void BroadcastDatabaseStore::reportDropped(bool force)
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
        << "BroadcastDatabaseStore: " << dropped << " oldest messages not written are dropped (at most "
        << m_backlogBound << " messages and " << m_backlogBytes << " bytes of them wait for the database)";
}

} // namespace qel::archive::broadcastmessage
