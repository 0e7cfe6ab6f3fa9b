#pragma once

#include "core/devices/DeviceAuthenticationState.h"
#include "core/devices/OperationResult.h"

#include "httpconnector/AuthTokens.h"
#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/Credentials.h"
#include "qttypes/HttpCode.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

class QTimer;

namespace http {
class AuthHttpClient;
} // namespace http

namespace qelcore {

// The outcome of a device request from its HTTP status: 200 SUCCESS, 401 UNAUTHORIZED,
// 403 NOT_PERMITTED, anything else (transport error numbers included) UNKNOWN.
OperationResult::Value toOperationResult(http::HttpCode code);

// The login of one device: trades the credentials or the refresh token for a token pair at the
// device's login route. Once started, a failed login is tried again after a growing delay (from the
// base delay, doubling up to 60 s, back to the base after a success) until reset(). Only the answer of
// the latest login counts, so tokens that reset() discarded never come back.
class DeviceAuthentication : public QObject
{
    Q_OBJECT
public:
    using State = DeviceAuthenticationState::Value;

    DeviceAuthentication(const http::ConnectionSettings& endpoint, const http::Credentials& credentials,
                         http::Token refreshToken, const QString& name, QObject* parent);
    // Waits for the logins still under way: they use the login client.
    ~DeviceAuthentication() override;

    http::AuthTokens tokens() const;
    State state() const;

    // Both announce every call, equal values included; neither logs in again.
    void setConnectionSettings(const http::ConnectionSettings& endpoint);
    http::ConnectionSettings connectionSettings() const;
    void setCredentials(const http::Credentials& credentials);
    http::Credentials credentials() const;

    // The first delay after a failed login; the next retry uses it too.
    void setRetryBaseDelay(std::chrono::milliseconds delay);

public slots:
    // Logs in with the refresh token, or with the credentials when there is none.
    void start();
    // Drops the tokens and logs in with the credentials.
    void restart();
    // Drops the tokens and stops trying.
    void reset();
    // The device refused the access token: drops it and logs in again after the retry delay, with the
    // refresh token first. Only a started login that holds tokens renews, so a burst of refusals gives
    // one login; true when a renewal was scheduled.
    bool renew();

signals:
    void stateChanged(qelcore::DeviceAuthenticationState::Value state);
    void settingsChanged();

private:
    void login(const http::Token& refreshToken, bool credentialsAfterRefresh);
    void loginFinished(std::uint64_t generation, const http::Token& refreshToken, bool credentialsAfterRefresh,
                       const http::AuthTokens& answer);
    void retry();
    void cancelRetry();
    void setState(State state);

    http::AuthTokens m_tokens;
    http::AuthHttpClient* m_client;
    State m_state = DeviceAuthenticationState::IDLE;
    QString m_name;
    QTimer* m_retryTimer;
    std::chrono::milliseconds m_baseDelay{1000};
    std::chrono::milliseconds m_nextDelay{1000};
    // Whether the owner wants to be logged in: only then is a failure tried again.
    bool m_started = false;
    // Counts the logins asked for; an answer of an older one is dropped.
    std::uint64_t m_generation = 0;
    std::vector<QFuture<http::AuthTokens>> m_running;
};

} // namespace qelcore
