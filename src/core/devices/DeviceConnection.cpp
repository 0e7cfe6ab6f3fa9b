/*
 * Gives the generic connection engine its device face: link states become device states, and
 * engine hooks become Qt signals. Token and endpoint are kept by the engine, so nothing is stored
 * twice here.
 */
#include "core/devices/DeviceConnection.h"

namespace qelcore {

DeviceConnection::DeviceConnection(const http::ConnectionSettings& httpSettings,
                                   const http::ConnectionSettings& webSocketSettings, const QString& name,
                                   QObject* parent, const zef::rest::ConnectionTimings& timings)
    : ConnectionEngine(httpSettings, webSocketSettings, name, "Device ", timings, parent)
{
    qRegisterMetaType<qelcore::DeviceConnectionState::Value>("qelcore::DeviceConnectionState::Value");
    qRegisterMetaType<qelcore::OperationResult::Value>("qelcore::OperationResult::Value");
    qRegisterMetaType<http::ConnectionSettings>("http::ConnectionSettings");
}

DeviceConnection::~DeviceConnection()
{
    // Done while this class is still whole: after this body, virtual calls no longer reach the
    // overrides below.
    releaseHttpClient();
}

DeviceConnection::State DeviceConnection::state() const
{
    switch (link()) {
    case Link::Disconnected:
        return DeviceConnectionState::DISCONNECTED;
    case Link::Connecting:
        return DeviceConnectionState::CONNECTING;
    case Link::Connected:
        return DeviceConnectionState::CONNECTED;
    }
    // Reached only by a value outside the three enumerators.
    return DeviceConnectionState::DISCONNECTED;
}

http::Token DeviceConnection::accessToken() const
{
    return storedAccessToken();
}

void DeviceConnection::setAccessToken(const http::Token& token)
{
    storeAccessToken(token);
}

void DeviceConnection::reportOperationResult(const QString& operation, OperationResult::Value result) const
{
    // Signals are non-const members; the cast lets holders of a const connection report results.
    emit const_cast<DeviceConnection*>(this)->operationResultReceived(operation, result);
}

void DeviceConnection::setNetworkSettings(const http::ConnectionSettings& settings)
{
    // Stored before the signal, so a directly connected slot reads the new endpoint.
    storeHttpEndpoint(settings);
    emit settingsChanged(settings);
}

const http::ConnectionSettings& DeviceConnection::networkSettings() const
{
    return httpEndpoint();
}

// The argument is ignored: the key follows link() as it stands at the call.
QString DeviceConnection::stateKey(Link) const
{
    return DeviceConnectionState::toQString(state());
}

void DeviceConnection::linkChanged(Link)
{
    emit stateChanged(state());
}

} // namespace qelcore
