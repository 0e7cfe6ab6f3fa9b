#pragma once

#include "rest/ConnectionEngine.h"
#include "rest/ConnectionState.h"
#include "rest/OperationResult.h"

#include <QMetaType>

namespace zef::rest {

// The REST face of a supervised connection, for the REST client and the action engine. Build it on the
// thread that runs it.
class HttpWsConnection : public ConnectionEngine
{
    Q_OBJECT
public:
    using State = ConnectionState::Value;

    // Neither connects nor checks anything; start() does.
    HttpWsConnection(const http::ConnectionSettings& httpSettings, const http::ConnectionSettings& webSocketSettings,
                     const QString& name, QObject* parent, const ConnectionTimings& timings = {});
    ~HttpWsConnection() override;

    State state() const;
    const http::Token& accessToken() const;
    // Stored and handed to the HTTP client as bearer token; nothing is restarted.
    void setAccessToken(const http::Token& token);
    void reportOperationResult(const QString& operation, zef::rest::OperationResult::Value result) const;

    // A different endpoint is stored and handed to the HTTP client; the link is not restarted.
    void setHttpSettings(const http::ConnectionSettings& settings);
    const http::ConnectionSettings& httpSettings() const;
    // A different endpoint is stored and the link restarted at once.
    void setWebSocketSettings(const http::ConnectionSettings& settings);

signals:
    void stateChanged(zef::rest::ConnectionState::Value state);
    void httpSettingsChanged(http::ConnectionSettings settings);
    void webSocketSettingsChanged(http::ConnectionSettings settings);
    void operationResultReceived(QString operation, zef::rest::OperationResult::Value code);

protected:
    QString stateKey(Link link) const override;
    void linkChanged(Link link) override;
};

} // namespace zef::rest
