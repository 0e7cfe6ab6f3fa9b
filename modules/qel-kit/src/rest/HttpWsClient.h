/*
 * Declares the client that serves the Client interface from a single connection. It keeps no state
 * besides the pointer to that connection, so link state, HTTP client and feed handlers are looked
 * up there at each call.
 */
#pragma once

#include "rest/Client.h"

#include <gsl/gsl>

namespace http {
class HttpClient;
class WebSocketClient;
} // namespace http

namespace zef::rest {

class HttpWsConnection;

// Requests over a connection's HTTP client, made only while the connection is up, and subscriptions to
// its feed. Every request is reported through the connection, after the caller's callback.
class HttpWsClient : public Client
{
public:
    // The connection outlives the client.
    explicit HttpWsClient(gsl::not_null<const HttpWsConnection*> connection);

    // Calls made directly on this client bypass both the link check and the operation report of
    // the methods below.
    http::HttpClient* httpClient() const;
    http::WebSocketClient* webSocketClient() const;
    // False while the link is still connecting.
    bool isConnected() const;

    void get(const QString& path, const std::function<void(const QJsonObject&)>& callback) const override;
    void get(const QString& path, const QJsonObject& params,
             std::function<void(const QJsonObject&)> callback) const override;
    // Takes the answer as text; the error callback gets the failure code, or 2 at once when the
    // link is not up.
    void get(const QString& path, const QJsonObject& params, std::function<void(const std::string&)> textCallback,
             std::function<void(int)> errorCallback) const override;
    void post(const QString& path, const QJsonObject& body) const override;
    void post(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const override;
    void post(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
              std::function<void(int)> errorCallback) const override;
    // The caller is not told of a failure; only the connection's report shows it.
    void put(
        const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback) const override;
    void put(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
             std::function<void(int)> errorCallback) const override;
    void del(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const override;

    void subscribe(const QString& type, std::function<void(const QJsonObject&)> callback) const override;
    void unsubscribe(const QString& type) const override;

private:
    // Not owned. A pointer to const is enough, since reporting a result is a const method of the
    // connection.
    gsl::not_null<const HttpWsConnection*> m_connection;
};

} // namespace zef::rest
