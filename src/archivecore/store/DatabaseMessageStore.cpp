#include "archivecore/store/DatabaseMessageStore.h"

#include <QTimer>

namespace qel::archive::store {

DatabaseMessageStore::DatabaseMessageStore(int deviceIdInDb, QObject* parent)
    : QObject(parent)
    , m_flushTimer(new QTimer(this))
    , m_deviceIdInDb(deviceIdInDb)
{
    initFlushTimer();
}

std::size_t DatabaseMessageStore::cacheSize() const
{
    return 100;
}

int DatabaseMessageStore::deviceIdInDb() const
{
    return m_deviceIdInDb;
}

void DatabaseMessageStore::startStore()
{
    m_flushTimer->start();
}

void DatabaseMessageStore::stopStore()
{
    m_flushTimer->stop();
    flushStorage();
}

void DatabaseMessageStore::setFlushInterval(int milliseconds)
{
    m_flushTimer->setInterval(milliseconds);
}

bool DatabaseMessageStore::isRunning() const
{
    return m_flushTimer->isActive();
}

void DatabaseMessageStore::flushAhead()
{
    flushStorage();
    if (m_flushTimer->isActive()) {
        m_flushTimer->start();
    }
}

void DatabaseMessageStore::initFlushTimer()
{
    m_flushTimer->setInterval(flushIntervalMs);
    connect(m_flushTimer, &QTimer::timeout, this, [this]() { flushStorage(); });
}

} // namespace qel::archive::store
