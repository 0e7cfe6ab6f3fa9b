#include "archivecore/telemetries/TelemetryDatabaseStore.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/store/FreedMemory.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>

namespace qel::archive::telemetries {

namespace {

std::size_t textBytes(const Telemetry& telemetry)
{
    return telemetry.tag.size() + telemetry.data.size();
}

// Drops the oldest beyond the bounds, always keeping the newest; tells how many went.
template <typename Records>
std::size_t trim(Records& records, std::size_t& bytes, const TelemetryBacklogBounds& bounds)
{
    std::size_t dropped = 0;
    while (records.size() - dropped > 1 && (records.size() - dropped > bounds.rows || bytes > bounds.bytes)) {
        bytes -= textBytes(records[dropped]);
        ++dropped;
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropped));
    return dropped;
}

} // namespace

TelemetryDatabaseStore::TelemetryDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                               int sourceId, QObject* parent, const TelemetryBacklogBounds& backlog)
    : DatabaseMessageStore(sourceId, parent)
    , m_table(tableProvider->telemetryTable())
    , m_backlog{std::max<std::size_t>(backlog.rows, 1), std::max<std::size_t>(backlog.bytes, 1)}
    , m_failures("TelemetryDatabaseStore", "telemetries", sourceId)
{
    reserveCache();
}

TelemetryDatabaseStore::~TelemetryDatabaseStore()
{
    reportDropped(true);
    const int unwritten = currentCacheSize();
    if (unwritten != 0 && !lossReported()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "TelemetryDatabaseStore: " << unwritten << " telemetries not written are lost";
    }
}

void TelemetryDatabaseStore::storeTelemetryMessage(const Telemetry& telemetry)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_inbox.push_back(telemetry);
    m_inboxBytes += textBytes(telemetry);
    // The cache may be a batch being written now: only what waits here can go.
    m_dropped += trim(m_inbox, m_inboxBytes, m_backlog);
}

void TelemetryDatabaseStore::start()
{
    QMetaObject::invokeMethod(this, [this]() { startStore(); }, Qt::QueuedConnection);
}

void TelemetryDatabaseStore::stop()
{
    QMetaObject::invokeMethod(this, [this]() { stopStore(); }, Qt::QueuedConnection);
}

int TelemetryDatabaseStore::currentCacheSize() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_cache.size() + m_inbox.size());
}

const TelemetryBacklogBounds& TelemetryDatabaseStore::backlog() const
{
    return m_backlog;
}

namespace {

// A batch of more values than this was a backlog.
constexpr std::size_t backlogRows = 10000;

} // namespace

void TelemetryDatabaseStore::flushStorage()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        takeInboxLocked();
    }
    if (!connectionOpen()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Flush " << m_cache.size() << " telemetries kept: the database is not connected";
        reportDropped(!isRunning());
        return;
    }
    // A write that fails for a lasting cause (a full disk) costs no ERROR each: the store's log tells it.
    const qel::db::QuietFailures quiet;
    const bool committed = m_table->insert(m_cache, deviceIdInDb());
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Flush " << m_cache.size() << " telemetries into table";
    if (committed) {
        m_failures.succeeded(m_cache.size());
        bool backlog = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // More than a minute of a busy radar's values: what waited while the writes could not be made (an
            // outage, a lock).
            backlog = m_cache.size() > backlogRows;
            m_cache.clear();
            m_cacheBytes = 0;
            // A backlog's room goes with it.
            if (m_cache.capacity() > backlogRows) {
                decltype(m_cache)().swap(m_cache);
            }
        }
        reserveCache();
        if (backlog) {
            // The allocator would keep the backlog's pages.
            qel::archive::store::FreedMemory::noteLargeBatch();
        }
    } else if (const auto kept = static_cast<std::size_t>(currentCacheSize()); kept > 0) {
        // A store with nothing kept lost nothing: its empty batch's failure is no outage of its own.
        m_failures.failed(quiet.reason(), kept);
    }
    reportDropped(!isRunning());
}

void TelemetryDatabaseStore::takeInboxLocked()
{
    if (m_inbox.empty()) {
        return;
    }
    m_cache.insert(m_cache.end(), std::make_move_iterator(m_inbox.begin()), std::make_move_iterator(m_inbox.end()));
    m_inbox.clear();
    m_cacheBytes += m_inboxBytes;
    m_inboxBytes = 0;
    // Not being written here: the oldest go, so that no batch holds more than the bounds.
    m_dropped += trim(m_cache, m_cacheBytes, m_backlog);
}

void TelemetryDatabaseStore::reserveCache()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cache.reserve(std::min(cacheSize(), m_backlog.rows));
}

void TelemetryDatabaseStore::reportDropped(bool force)
{
    std::size_t dropped = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        dropped = m_dropped.takeDue(force);
    }
    if (dropped == 0)
    {
        return;
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
        << "TelemetryDatabaseStore: " << dropped << " oldest telemetries not written are dropped (at most "
        << m_backlog.rows << " values and " << m_backlog.bytes << " bytes of them wait for the database)";
}

} // namespace qel::archive::telemetries
