#include "archivecore/db/BaseArchiveDbSession.h"

#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "zef.net/StableLinkSignals.h"
#include "zef.net/StableLinkState.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

namespace archive_db_session {

// What the database thread tells the waiting thread. Shared, since a report may still come after a wait
// that timed out has returned.
struct Awaited
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void report()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
};

} // namespace archive_db_session

BaseArchiveDbSession::BaseArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name)
    : m_databaseThread(databaseThread)
    , m_name(name)
{
}

BaseArchiveDbSession::~BaseArchiveDbSession()
{
    // The provider refers to the connection: it goes first.
    m_tableProvider.reset();
    if (m_connection) {
        deleteConnection();
    }
}

void BaseArchiveDbSession::deleteConnection()
{
    qel::db::QtBaseDatabase* const connection = m_connection.release();
    QThread* const owner = connection->thread();
    if (owner == QThread::currentThread()) {
        delete connection;
        return;
    }
    if (owner == nullptr || !owner->isRunning()) {
        // Nobody would delete it there; deleting it here is the lesser harm than waiting for ever.
        APPKIT_LOG(SeverityLevel::ERROR) << "DB session '" << m_name
                                         << "': the database thread no longer runs, connection deleted outside it";
        delete connection;
        return;
    }
    // Deleted where it lives, so that its timers and link supervision end on their own thread; waited for on a
    // condition, without an event loop: events handled inside a destructor could reach objects that are half
    // gone, or run work of this thread out of its order.
    auto deleted = std::make_shared<archive_db_session::Awaited>();
    // Heard directly on the database thread, once the connection itself is closed and gone.
    QObject::connect(connection, &QObject::destroyed, [deleted]() { deleted->report(); });
    connection->deleteLater();
    std::unique_lock<std::mutex> lock(deleted->mutex);
    deleted->changed.wait(lock, [&deleted] { return deleted->done; });
}

void BaseArchiveDbSession::connect(const DbSettings& settings)
{
    m_connection = makeConnection(settings);
    if (!m_connection) {
        return;
    }
    m_connection->moveToThread(m_databaseThread);
    connectWithTimeout();
    // Also when the connection is not up yet: the link goes on trying, and a database that comes up later
    // is then usable through the same provider, which does no database work when it is made.
    m_tableProvider = makeTableProvider(*m_connection);
}

bool BaseArchiveDbSession::isConnected() const
{
    return m_connection && m_connection->isConnected();
}

const std::string& BaseArchiveDbSession::name() const
{
    return m_name;
}

gsl::not_null<qel::db::Database*> BaseArchiveDbSession::connection() const
{
    if (!m_connection) {
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo(m_name)
                                                         << exception::ExceptionInfo("DB session without connection"));
    }
    return m_connection.get();
}

gsl::not_null<qel::archive::dao::TableProvider*> BaseArchiveDbSession::tableProvider() const
{
    if (!m_tableProvider) {
        BOOST_THROW_EXCEPTION(exception::MissingEntity()
                              << exception::KeyInfo(m_name) << exception::ExceptionInfo("DB session without tables"));
    }
    return m_tableProvider.get();
}

gsl::not_null<qel::db::StableDatabase*> BaseArchiveDbSession::stableDatabase() const
{
    if (!m_connection) {
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo(m_name)
                                                         << exception::ExceptionInfo("DB session without connection"));
    }
    return m_connection.get();
}

void BaseArchiveDbSession::connectWithTimeout()
{
    // The link reports on the database thread; this thread only waits, and runs no event of its own meanwhile:
    // a call queued to it (a source's removal, say) must find its work done, not half made.
    auto settled = std::make_shared<archive_db_session::Awaited>();
    const QMetaObject::Connection watch = QObject::connect(
        stableDatabase()->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged,
        [settled](const zef::net::StableLinkState& state) {
            if (state == zef::net::StableLinkState::Disconnected || state == zef::net::StableLinkState::Connected) {
                settled->report();
            }
        });
    stableDatabase()->switchToOnline();
    {
        std::unique_lock<std::mutex> lock(settled->mutex);
        settled->changed.wait_for(lock, connectTimeout, [&settled] { return settled->done; });
    }
    QObject::disconnect(watch);
}

zef::net::StableLinkPolicySettings BaseArchiveDbSession::createPolicySettings()
{
    zef::net::StableLinkPolicySettings settings;
    settings.maxConnectingTries = std::nullopt;
    settings.connectingDelay = std::chrono::milliseconds(1000);
    settings.connectingTimeout = std::chrono::milliseconds(10000);
    settings.respondingTimeout = std::chrono::milliseconds(2000);
    settings.notRespondingAction = zef::net::StableLinkNotRespondingAction::Reconnect;
    return settings;
}

} // namespace qel::archive::db
