#include "archivecore/telemetries/TelemetryDatabaseStore.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TelemetryTable.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

#include <QMetaObject>

namespace qel::archive::telemetries {

TelemetryDatabaseStore::TelemetryDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                               int sourceId, QObject* parent)
    : DatabaseMessageStore(sourceId, parent)
    , m_table(tableProvider->telemetryTable())
    , m_failures("TelemetryDatabaseStore", "telemetries", sourceId)
{
    reserveCache();
}

TelemetryDatabaseStore::~TelemetryDatabaseStore()
{
    if (!m_cache.empty() && !lossReported()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "TelemetryDatabaseStore: " << m_cache.size() << " telemetries not written are lost";
    }
}

void TelemetryDatabaseStore::storeTelemetryMessage(const Telemetry& telemetry)
{
    QMetaObject::invokeMethod(this, [this, telemetry]() { storeTelemetryMessagePriv(telemetry); },
                              Qt::QueuedConnection);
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
    return static_cast<int>(m_cache.size());
}

void TelemetryDatabaseStore::flushStorage()
{
    if (!connectionOpen()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Flush " << m_cache.size() << " telemetries kept: the database is not connected";
        return;
    }
    // A write that fails for a lasting cause (a full disk) costs no ERROR each: the store's log tells it.
    const qel::db::QuietFailures quiet;
    const bool committed = m_table->insert(m_cache, deviceIdInDb());
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Flush " << m_cache.size() << " telemetries into table";
    if (!committed) {
        if (m_cache.size() > cacheBound) {
            const std::size_t dropped = m_cache.size() - cacheBound;
            m_cache.erase(m_cache.begin(), m_cache.begin() + static_cast<std::ptrdiff_t>(dropped));
            APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
                << "TelemetryDatabaseStore: " << dropped << " oldest telemetries not written are dropped";
        }
        m_failures.failed(quiet.reason(), m_cache.size());
        return;
    }
    m_failures.succeeded(m_cache.size());
    m_cache.clear();
    reserveCache();
}

void TelemetryDatabaseStore::storeTelemetryMessagePriv(const Telemetry& telemetry)
{
    m_cache.push_back(telemetry);
}

void TelemetryDatabaseStore::reserveCache()
{
    m_cache.reserve(cacheSize());
}

} // namespace qel::archive::telemetries
