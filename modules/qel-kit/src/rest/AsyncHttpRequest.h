#pragma once

#include "httpconnector/ConnectionSettings.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace http {
class HttpClient;
} // namespace http

namespace zef::rest {

// One GET answered on the thread that owns the object (which runs an event loop) while another thread
// waits for it. One request is outstanding at a time: a new get() abandons the one before, whose answer
// is then dropped.
class AsyncHttpRequest : public QObject
{
    Q_OBJECT
public:
    explicit AsyncHttpRequest(QObject* parent);
    AsyncHttpRequest(const http::ConnectionSettings& settings, QObject* parent);
    ~AsyncHttpRequest() override;

    void setSettings(const http::ConnectionSettings& settings);
    http::ConnectionSettings settings() const;
    void setAuthToken(const QString& token);
    // The HTTP client's time-outs; the wait of waitResult() follows them.
    void setConnectionTimeout(std::chrono::milliseconds timeout);
    void setReadTimeout(std::chrono::milliseconds timeout);
    // The HTTP client's bound on an answer's body (16 MiB unless set): a longer answer is the error "Read error".
    void setMaxAnswerBytes(std::size_t bytes);

    // From any thread; returns at once.
    void get(const QString& path, const QJsonObject& params) const;
    void get(const QString& path) const;
    // Blocks until the answer is there, at most the connection and read time-outs and a margin; then the
    // answer is {"error_tag": "Connection timeout error"}. Not on the owner's thread, which answers.
    const QJsonObject& waitResult() const;
    // The "error_tag" text of the last answer, when it has one.
    std::optional<QString> error() const;

private:
    void answer(std::uint64_t request, const QJsonObject& object) const;

    http::HttpClient* m_client;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_answered;
    mutable std::optional<QJsonObject> m_pending;
    mutable QJsonObject m_last;
    // The request whose answer is awaited; answers of others are dropped.
    mutable std::uint64_t m_request = 0;
    std::chrono::milliseconds m_connectionTimeout;
    std::chrono::milliseconds m_readTimeout;
};

} // namespace zef::rest
