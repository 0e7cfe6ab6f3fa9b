#pragma once

#include "httpconnector/AuthTokens.h"
#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/Credentials.h"

#include <QFuture>
#include <QMetaType>
#include <QObject>

#include <cstddef>
#include <memory>

namespace httplib {
class Client;
class Result;
} // namespace httplib

namespace http {

// Obtains a token pair from a remote login route, with the credentials or with a refresh token. The
// login runs on the global thread pool; the object outlives it and is not reconfigured meanwhile.
class AuthHttpClient : public QObject
{
    Q_OBJECT
public:
    AuthHttpClient(const ConnectionSettings& endpoint, const Credentials& credentials, QObject* parent);
    ~AuthHttpClient() override;

    void setConnectionSettings(const ConnectionSettings& endpoint);
    const ConnectionSettings& connectionSettings() const;
    void setCredentials(const Credentials& credentials);
    const Credentials& credentials() const;
    // The largest answer body taken (16 MiB unless set): a longer one fails the login unread (error 4), and the
    // failure's WARNING names the route and the bound.
    void setMaxAnswerBytes(std::size_t bytes);
    std::size_t maxAnswerBytes() const;

    // An empty token value logs in with the credentials, any other with that refresh token. The future
    // always ends with a value: empty tokens when the login failed.
    QFuture<AuthTokens> authenticate(const Token& refreshToken);

signals:
    // Both from the worker thread, before the future ends.
    void authenticated(http::AuthTokens tokens);
    void authenticationFailed();

private:
    AuthTokens login(const Token& token);
    std::unique_ptr<httplib::Client> createConnection(const Token& token) const;
    static void checkResult(const httplib::Result& result);

    ConnectionSettings m_endpoint;
    Credentials m_credentials;
    std::size_t m_maxAnswerBytes;
};

} // namespace http

Q_DECLARE_METATYPE(http::AuthTokens)
