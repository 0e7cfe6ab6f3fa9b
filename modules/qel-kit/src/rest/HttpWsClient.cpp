/*
 * Carries REST requests and feed subscriptions over one supervised connection. The request methods
 * differ in the verb and in which of three optional callbacks they fill, and they all end in send.
 * That function checks the link, creates a call on the connection's HTTP client, attaches the
 * callbacks and runs it. Subscriptions take another path: they go straight to the WebSocket
 * client, with no link check and no operation report.
 */
#include "rest/HttpWsClient.h"

#include "rest/HttpWsConnection.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/WebSocketClient.h"

#include <optional>

namespace zef::rest {

namespace http_ws_client {

using JsonCallback = std::function<void(const QJsonObject&)>;
using TextCallback = std::function<void(const std::string&)>;
using ErrorCallback = std::function<void(int)>;

// The HTTP client's transport code for a connection error.
constexpr int connectionError = 2;

// A caller that wants no answer takes any answer, of any type, as success.
const JsonCallback ignoreJson = [](const QJsonObject&) {};
const TextCallback ignoreText = [](const std::string&) {};
// Has the same effect as passing no error callback: send still reports the failure to the
// connection.
const ErrorCallback ignoreError = [](int) {};

// One request: made only while the connection is up, reported after the caller's callback.
void send(const HttpWsConnection* connection, http::HttpMethod::Value method, const QString& path,
          const QJsonObject& body, std::optional<JsonCallback> json, std::optional<TextCallback> text,
          std::optional<ErrorCallback> error)
{
    // CONNECTING is refused just like DISCONNECTED. The refusal happens inside this call: no
    // request is created, and the success callbacks are dropped unused.
    if (connection->state() != ConnectionState::CONNECTED) {
        // Tests only whether a callback was passed. An empty std::function inside the optional
        // still counts as passed, and calling it throws std::bad_function_call.
        if (error) {
            (*error)(connectionError);
        }
        // The caller's callback got code 2, but the connection's listeners see UNAUTHORIZED for
        // this path.
        connection->reportOperationResult(path, toOperationResult(http::HttpCode::Unauthorized));
        return;
    }
    http::Call* call = connection->httpClient()->create(method, path, body);
    if (json) {
        // The answer comes after send has returned, so path and callback are held by value. The
        // connection is a bare pointer, which is why its destructor releases the HTTP client
        // first.
        call->onSuccess(JsonCallback([connection, path, callback = std::move(*json)](const QJsonObject& answer) {
            callback(answer);
            connection->reportOperationResult(path, OperationResult::SUCCESS);
        }));
    }
    if (text) {
        call->onSuccess(TextCallback([connection, path, callback = std::move(*text)](const std::string& answer) {
            callback(answer);
            connection->reportOperationResult(path, OperationResult::SUCCESS);
        }));
    }
    // Attached even without an error callback, so that a failure the caller did not ask about is
    // still reported. For example, code 403 reaches the callback as 403 and the connection as
    // NOT_PERMITTED, while 500 is reported as UNKNOWN.
    call->onError([connection, path, error = std::move(error)](int code, const QString&) {
        if (error) {
            (*error)(code);
        }
        connection->reportOperationResult(path, toOperationResult(static_cast<http::HttpCode>(code)));
    });
    // Runs last, when the callbacks are attached, so that no outcome can come before its handler.
    call->run();
}

} // namespace http_ws_client

HttpWsClient::HttpWsClient(gsl::not_null<const HttpWsConnection*> connection)
    : m_connection(connection)
{
}

http::HttpClient* HttpWsClient::httpClient() const
{
    return m_connection->httpClient();
}

http::WebSocketClient* HttpWsClient::webSocketClient() const
{
    return m_connection->webSocketClient();
}

bool HttpWsClient::isConnected() const
{
    // The same test that send makes before a request.
    return m_connection->state() == ConnectionState::CONNECTED;
}

void HttpWsClient::get(const QString& path, const std::function<void(const QJsonObject&)>& callback) const
{
    get(path, QJsonObject(), callback);
}

void HttpWsClient::get(const QString& path, const QJsonObject& params,
                       std::function<void(const QJsonObject&)> callback) const
{
    // Without an error callback, a failure shows only in the connection's report, and the caller's
    // callback stays silent.
    http_ws_client::send(
        m_connection, http::HttpMethod::GET, path, params, std::move(callback), std::nullopt, std::nullopt);
}

void HttpWsClient::get(const QString& path, const QJsonObject& params,
                       std::function<void(const std::string&)> textCallback,
                       std::function<void(int)> errorCallback) const
{
    http_ws_client::send(m_connection, http::HttpMethod::GET, path, params, std::nullopt, std::move(textCallback),
         std::move(errorCallback));
}

void HttpWsClient::post(const QString& path, const QJsonObject& body) const
{
    // Both kinds of success callback are given, so a JSON answer and a text answer each end in a
    // SUCCESS report.
    http_ws_client::send(m_connection, http::HttpMethod::POST, path, body, http_ws_client::ignoreJson,
        http_ws_client::ignoreText, http_ws_client::ignoreError);
}

void HttpWsClient::post(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const
{
    http_ws_client::send(m_connection, http::HttpMethod::POST, path, body, http_ws_client::ignoreJson,
        http_ws_client::ignoreText, std::move(errorCallback));
}

void HttpWsClient::post(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
                        std::function<void(int)> errorCallback) const
{
    http_ws_client::send(m_connection, http::HttpMethod::POST, path, body, std::move(callback), std::nullopt,
         std::move(errorCallback));
}

void HttpWsClient::put(const QString& path, const QJsonObject& body,
                       std::function<void(const QJsonObject&)> callback) const
{
    http_ws_client::send(m_connection, http::HttpMethod::PUT, path, body, std::move(callback), std::nullopt,
        http_ws_client::ignoreError);
}

void HttpWsClient::put(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
                       std::function<void(int)> errorCallback) const
{
    http_ws_client::send(
        m_connection, http::HttpMethod::PUT, path, body, std::move(callback), std::nullopt, std::move(errorCallback));
}

void HttpWsClient::del(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const
{
    http_ws_client::send(m_connection, http::HttpMethod::DELETE, path, body, http_ws_client::ignoreJson,
        http_ws_client::ignoreText, std::move(errorCallback));
}

void HttpWsClient::subscribe(const QString& type, std::function<void(const QJsonObject&)> callback) const
{
    // Works in any link state, so handlers can be in place before the connection is started.
    m_connection->webSocketClient()->registerHandler(type, callback);
}

void HttpWsClient::unsubscribe(const QString& type) const
{
    m_connection->webSocketClient()->unregisterHandler(type);
}

} // namespace zef::rest
