/*
 * Gives the connection engine its REST face: link values become ConnectionState values, and
 * changes of link or endpoint become signals. The engine keeps the stored data, so this class has
 * no fields of its own.
 */
#include "rest/HttpWsConnection.h"

namespace zef::rest {

HttpWsConnection::HttpWsConnection(const http::ConnectionSettings& httpSettings,
                                   const http::ConnectionSettings& webSocketSettings, const QString& name,
                                   QObject* parent, const ConnectionTimings& timings)
    : ConnectionEngine(httpSettings, webSocketSettings, name, "Connection ", timings, parent)
{
    // Queued signal connections need these types registered under the same full names that the
    // signals use.
    qRegisterMetaType<zef::rest::ConnectionState::Value>("zef::rest::ConnectionState::Value");
    qRegisterMetaType<zef::rest::OperationResult::Value>("zef::rest::OperationResult::Value");
    qRegisterMetaType<http::ConnectionSettings>("http::ConnectionSettings");
}

HttpWsConnection::~HttpWsConnection()
{
    // Pending requests hold a bare pointer to this object and call its methods, so they must end
    // before this part of it is gone.
    releaseHttpClient();
}

HttpWsConnection::State HttpWsConnection::state() const
{
    switch (link()) {
    case Link::Disconnected:
        return ConnectionState::DISCONNECTED;
    case Link::Connecting:
        return ConnectionState::CONNECTING;
    case Link::Connected:
        return ConnectionState::CONNECTED;
    }
    // Reached only by a number that is no Link enumerator.
    return ConnectionState::DISCONNECTED;
}

const http::Token& HttpWsConnection::accessToken() const
{
    return storedAccessToken();
}

void HttpWsConnection::setAccessToken(const http::Token& token)
{
    storeAccessToken(token);
}

void HttpWsConnection::reportOperationResult(const QString& operation, OperationResult::Value result) const
{
    // Signals are non-const members, while clients hold the connection as a pointer to const.
    emit const_cast<HttpWsConnection*>(this)->operationResultReceived(operation, result);
}

void HttpWsConnection::setHttpSettings(const http::ConnectionSettings& settings)
{
    if (settings == httpEndpoint()) {
        return;
    }
    // Stored before the signal, so that a slot reading httpSettings() finds the new endpoint.
    storeHttpEndpoint(settings);
    emit httpSettingsChanged(settings);
}

const http::ConnectionSettings& HttpWsConnection::httpSettings() const
{
    return httpEndpoint();
}

void HttpWsConnection::setWebSocketSettings(const http::ConnectionSettings& settings)
{
    if (settings == webSocketSettings()) {
        return;
    }
    storeWebSocketEndpoint(settings);
    emit webSocketSettingsChanged(settings);
    restart(false);
}

QString HttpWsConnection::stateKey(Link) const
{
    // Ignores the argument and reads the engine's stored link instead.
    return ConnectionState::toQString(state());
}

void HttpWsConnection::linkChanged(Link)
{
    emit stateChanged(state());
}

} // namespace zef::rest
