/*
 * Stacks a connection, a client over it and three managers over that client, and has the managers
 * load again whenever the connection reports CONNECTED. Each layer is built on a raw pointer to
 * the one below, so the order of building and of tearing down matters. The engine owns all of
 * them; the accessors lend raw or weak pointers that keep nothing alive.
 */
#include "tav.action.engine/ActionEngine.h"

#include "tav.action.rule.client/RuleManagerApiAdapter.h"
#include "tav.meta.client/ObjectManagerApiAdapter.h"
#include "tav.periphery.binding.client/SourcePinManagerApiAdapter.h"

#include "rest/HttpWsClient.h"
#include "rest/HttpWsConnection.h"

#include <QObject>

namespace tav::action::engine {

// Members are initialized in the order the header declares them, not in the order written here, so
// the connection has to be declared before the client and the client before the managers. Settings
// without a feed give default web socket settings.
ActionEngine::ActionEngine(const zef::rest::ServerEntrySettings& settings,
                           const zef::rest::ConnectionTimings& timings)
    : m_connection(std::make_unique<zef::rest::HttpWsConnection>(settings.httpSettings,
          settings.webSocketSettings.value_or(http::ConnectionSettings{}), QStringLiteral("action"), nullptr,
          timings))
    , m_client(std::make_unique<zef::rest::HttpWsClient>(m_connection.get()))
    , m_ruleManager(std::make_shared<rule::client::RuleManagerApiAdapter>(m_client.get()))
    , m_objectManager(std::make_shared<meta::client::ObjectManagerApiAdapter>(m_client.get()))
    , m_sourcePinManager(std::make_shared<periphery::binding::client::SourcePinManagerApiAdapter>(m_client.get()))
{
    m_connection->start(false);
    // The start only schedules the first step, so no change of state is missed here.
    m_reload = QObject::connect(m_connection.get(), &zef::rest::HttpWsConnection::stateChanged, m_connection.get(),
        [this](zef::rest::ConnectionState::Value state) {
            // The lambda holds this, while its context object is the connection; Qt would
            // therefore drop it only with the connection, and the destructor has to cut it earlier
            // through m_reload.
            if (state == zef::rest::ConnectionState::CONNECTED) {
                loadObjects();
            }
        });
}

ActionEngine::~ActionEngine()
{
    // Nothing the connection reports while it goes may reach an engine that is half gone.
    QObject::disconnect(m_reload);
    m_sourcePinManager.reset();
    m_objectManager.reset();
    m_ruleManager.reset();
    m_client.reset();
    m_connection.reset();
}

gsl::not_null<zef::rest::HttpWsConnection*> ActionEngine::connection() const
{
    return m_connection.get();
}

gsl::not_null<rule::client::RuleManagerApiAdapter*> ActionEngine::ruleManager() const
{
    return m_ruleManager.get();
}

gsl::not_null<meta::client::ObjectManagerApiAdapter*> ActionEngine::objectManager() const
{
    return m_objectManager.get();
}

gsl::not_null<periphery::binding::client::SourcePinManagerApiAdapter*> ActionEngine::sourcePinManager() const
{
    return m_sourcePinManager.get();
}

// A pointer locked from this must not be held while the engine is destroyed, or the manager would
// outlive the client it was built on.
std::weak_ptr<rule::client::RuleManagerApiAdapter> ActionEngine::ruleManagerWeak() const
{
    return m_ruleManager;
}

std::weak_ptr<meta::client::ObjectManagerApiAdapter> ActionEngine::objectManagerWeak() const
{
    return m_objectManager;
}

std::weak_ptr<periphery::binding::client::SourcePinManagerApiAdapter> ActionEngine::sourcePinManagerWeak() const
{
    return m_sourcePinManager;
}

void ActionEngine::loadObjects()
{
    m_ruleManager->loadObjects();
    m_objectManager->loadObjects();
    m_sourcePinManager->loadObjects();
}

} // namespace tav::action::engine
