#include "archivecore/db/BaseArchiveDbSession.h"

#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "core/utils/WaitingWithTimeout.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "zef.net/StableLinkSignals.h"
#include "zef.net/StableLinkState.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

BaseArchiveDbSession::BaseArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name)
    : m_databaseThread(databaseThread)
    , m_name(name)
{
}

BaseArchiveDbSession::~BaseArchiveDbSession()
{
    if (m_connection) {
        handBackConnection();
    }
    m_tableProvider.reset();
    m_connection.reset();
}

void BaseArchiveDbSession::handBackConnection()
{
    if (m_connection->thread() == QThread::currentThread()) {
        return;
    }
    if (!m_connection->thread()->isRunning()) {
        // Nobody would hand it back; deleting it here is the lesser harm than waiting for ever.
        APPKIT_LOG(SeverityLevel::ERROR) << "DB session '" << m_name
                                         << "': the database thread no longer runs, connection deleted outside it";
        return;
    }
    QEventLoop loop;
    QThread* const destroyingThread = QThread::currentThread();
    qel::db::QtBaseDatabase* const connection = m_connection.get();
    QMetaObject::invokeMethod(
        connection,
        [connection, destroyingThread, &loop]() {
            connection->moveToThread(destroyingThread);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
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
    qel::utils::WaitingWithTimeout loop(connectTimeout);
    QObject::connect(stableDatabase()->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, &loop,
                     [&loop](const zef::net::StableLinkState& state) {
                         if (state == zef::net::StableLinkState::Disconnected
                             || state == zef::net::StableLinkState::Connected) {
                             loop.quit();
                         }
                     });
    stableDatabase()->switchToOnline();
    loop.exec();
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
