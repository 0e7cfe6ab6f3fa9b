#pragma once

#include "core/devices/DeviceConnectionState.h"
#include "core/devices/OperationResult.h"

#include "rest/ConnectionEngine.h"

#include <QMetaType>

namespace qelcore {

// The device face of a supervised connection: the link to one device service that the collectors
// and the device clients use. Move it to its thread before starting it; its timers go with it.
class DeviceConnection : public zef::rest::ConnectionEngine
{
    Q_OBJECT
public:
    using State = DeviceConnectionState::Value;

    // Neither connects nor checks anything; start() does.
    DeviceConnection(const http::ConnectionSettings& httpSettings, const http::ConnectionSettings& webSocketSettings,
                     const QString& name, QObject* parent, const zef::rest::ConnectionTimings& timings = {});
    ~DeviceConnection() override;

    State state() const;
    http::Token accessToken() const;
    // Stored and handed to the HTTP client as bearer token; nothing is restarted.
    void setAccessToken(const http::Token& token);
    void reportOperationResult(const QString& operation, qelcore::OperationResult::Value result) const;

    // Stored and handed to the HTTP client, even when equal; the link is not restarted.
    void setNetworkSettings(const http::ConnectionSettings& settings);
    const http::ConnectionSettings& networkSettings() const;

signals:
    void stateChanged(qelcore::DeviceConnectionState::Value state);
    void settingsChanged(http::ConnectionSettings settings);
    void operationResultReceived(QString operation, qelcore::OperationResult::Value code);

protected:
    QString stateKey(Link link) const override;
    void linkChanged(Link link) override;
};

} // namespace qelcore
