#pragma once

#include "rest/ConnectionEngine.h"
#include "rest/ServerEntrySettings.h"

#include <QMetaObject>

#include <gsl/gsl>

#include <memory>

namespace zef::rest {
class HttpWsClient;
class HttpWsConnection;
} // namespace zef::rest

namespace tav::action::rule::client {
class RuleManagerApiAdapter;
} // namespace tav::action::rule::client

namespace tav::meta::client {
class ObjectManagerApiAdapter;
} // namespace tav::meta::client

namespace tav::periphery::binding::client {
class SourcePinManagerApiAdapter;
} // namespace tav::periphery::binding::client

namespace tav::action::engine {

// A device record's link to its automation platform: the connection "action", its REST client and the
// rule, object and source-pin managers, reloaded in this order each time the connection comes up.
// Belongs to the thread that builds it, which runs an event loop.
class ActionEngine
{
public:
    // Starts the connection at once (its first step runs on the next turn of the event loop). The
    // timings of the feed are the connection's own unless given.
    explicit ActionEngine(const zef::rest::ServerEntrySettings& settings,
                          const zef::rest::ConnectionTimings& timings = {});
    // Managers first, then the client, then the connection: the proxies give their topics back
    // through the client while they go.
    ~ActionEngine();
    ActionEngine(const ActionEngine&) = delete;
    ActionEngine& operator=(const ActionEngine&) = delete;

    gsl::not_null<zef::rest::HttpWsConnection*> connection() const;
    gsl::not_null<rule::client::RuleManagerApiAdapter*> ruleManager() const;
    gsl::not_null<meta::client::ObjectManagerApiAdapter*> objectManager() const;
    gsl::not_null<periphery::binding::client::SourcePinManagerApiAdapter*> sourcePinManager() const;
    std::weak_ptr<rule::client::RuleManagerApiAdapter> ruleManagerWeak() const;
    std::weak_ptr<meta::client::ObjectManagerApiAdapter> objectManagerWeak() const;
    std::weak_ptr<periphery::binding::client::SourcePinManagerApiAdapter> sourcePinManagerWeak() const;

    // Rules, then objects, then source pins, whatever the connection's state.
    void loadObjects();

private:
    std::unique_ptr<zef::rest::HttpWsConnection> m_connection;
    std::unique_ptr<zef::rest::HttpWsClient> m_client;
    std::shared_ptr<rule::client::RuleManagerApiAdapter> m_ruleManager;
    std::shared_ptr<meta::client::ObjectManagerApiAdapter> m_objectManager;
    std::shared_ptr<periphery::binding::client::SourcePinManagerApiAdapter> m_sourcePinManager;
    QMetaObject::Connection m_reload;
};

} // namespace tav::action::engine
