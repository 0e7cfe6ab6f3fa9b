/*
 * Each get() takes a new number and queues the request to the client's thread, where success and
 * failure both end in answer(). That stores the object in m_pending and wakes waitResult(), which
 * moves it to m_last, where error() looks. m_mutex guards the number, both answers and the
 * time-out copies, since the waiting thread and the answering one share them.
 */
#include "rest/AsyncHttpRequest.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"

#include <QMetaObject>

namespace zef::rest {

namespace async_http_request {

constexpr int httpThreads = 2;
// Beyond the client's own time-outs, for the queues on the way.
constexpr std::chrono::milliseconds waitMargin(500);
const QString errorTag = QStringLiteral("error_tag");

} // namespace async_http_request

AsyncHttpRequest::AsyncHttpRequest(QObject* parent)
    : QObject(parent)
    , m_client(new http::HttpClient({}, async_http_request::httpThreads, this))
    , m_connectionTimeout(m_client->connectionTimeout())
    , m_readTimeout(m_client->readTimeout())
{
}

AsyncHttpRequest::AsyncHttpRequest(const http::ConnectionSettings& settings, QObject* parent)
    : AsyncHttpRequest(parent)
{
    setSettings(settings);
}

AsyncHttpRequest::~AsyncHttpRequest()
{
    // Its last answers find this object whole.
    delete m_client;
}

void AsyncHttpRequest::setSettings(const http::ConnectionSettings& settings)
{
    m_client->setSettings(settings);
    std::lock_guard<std::mutex> lock(m_mutex);
    // waitResult() reads these copies under the mutex instead of asking the client from its own
    // thread.
    m_connectionTimeout = m_client->connectionTimeout();
    m_readTimeout = m_client->readTimeout();
}

http::ConnectionSettings AsyncHttpRequest::settings() const
{
    return m_client->networkSettings();
}

void AsyncHttpRequest::setAuthToken(const QString& token)
{
    m_client->setAuthToken(token);
}

void AsyncHttpRequest::setConnectionTimeout(std::chrono::milliseconds timeout)
{
    m_client->setConnectionTimeout(timeout);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionTimeout = timeout;
}

void AsyncHttpRequest::setReadTimeout(std::chrono::milliseconds timeout)
{
    m_client->setReadTimeout(timeout);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readTimeout = timeout;
}

void AsyncHttpRequest::setMaxAnswerBytes(std::size_t bytes)
{
    m_client->setMaxAnswerBytes(bytes);
}

void AsyncHttpRequest::get(const QString& path, const QJsonObject& params) const
{
    std::uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        request = ++m_request;
        // An answer nobody collected must not pass for this request's.
        m_pending.reset();
    }
    // Queued even on the owner's thread, so get() never runs the request itself; path and params
    // are captured by value because they must outlive the call.
    QMetaObject::invokeMethod(
        m_client,
        [this, request, path, params]() {
            m_client->httpGet(path, params)
                ->onSuccess(std::function<void(const QJsonObject&)>(
                    [this, request](const QJsonObject& object) { answer(request, object); }))
                ->onError([this, request](int, const QString& text) {
                    // A failure is stored like an answer, so the waiter wakes at once instead of
                    // sitting out the limit.
                    answer(request, QJsonObject{{async_http_request::errorTag, text}});
                })
                ->run();
        },
        Qt::QueuedConnection);
}

void AsyncHttpRequest::get(const QString& path) const
{
    get(path, {});
}

const QJsonObject& AsyncHttpRequest::waitResult() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With time-outs of 3000 ms and 5000 ms the wait ends after 8500 ms at most.
    const auto limit = m_connectionTimeout + m_readTimeout + async_http_request::waitMargin;
    if (!m_answered.wait_for(lock, limit, [this]() { return m_pending.has_value(); })) {
        // The request is given up: its answer, should it still come, is dropped.
        ++m_request;
        m_pending = QJsonObject{{async_http_request::errorTag, QStringLiteral("Connection timeout error")}};
    }
    // The returned reference is to m_last, which the next waitResult() overwrites. Emptying
    // m_pending means a second wait needs another get().
    m_last = *m_pending;
    m_pending.reset();
    return m_last;
}

std::optional<QString> AsyncHttpRequest::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_last.contains(async_http_request::errorTag)) {
        return std::nullopt;
    }
    return m_last.value(async_http_request::errorTag).toString();
}

void AsyncHttpRequest::answer(std::uint64_t request, const QJsonObject& object) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After two get() calls from the start m_request is 2, so answer 1 stops here and wakes
        // nobody.
        if (request != m_request) {
            return;
        }
        m_pending = object;
    }
    m_answered.notify_all();
}

} // namespace zef::rest
