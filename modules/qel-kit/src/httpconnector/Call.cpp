/*
 * Carries one request's result from whichever thread produces it to callbacks on the thread the
 * Call lives in. Callbacks are attached as signal connections before run() passes the call to its
 * parent client. Each setter wraps its result in one variant and goes through post(), which keeps
 * the first outcome and queues deliver(). That picks the signal from the outcome's type and the
 * kinds of callback attached, then schedules the object's deletion.
 */
#include "httpconnector/Call.h"

#include "httpconnector/CallTicket.h"
#include "httpconnector/HttpClient.h"

#include "qttypes/Strings.h"

#include <QJsonDocument>
#include <QMetaObject>

namespace http {

Call::Call(HttpMethod::Value method, QString path, QJsonObject body, gsl::not_null<HttpClient*> client)
    : QObject(client.get())
    , m_method(method)
    , m_path(std::move(path))
    , m_body(std::move(body))
    , m_ticket(std::make_shared<detail::CallTicket>())
{
}

Call::~Call() = default;

HttpMethod::Value Call::method() const
{
    return m_method;
}

const QJsonObject& Call::body() const
{
    return m_body;
}

QString Call::path(int version) const
{
    // The path is substituted last, so a percent sequence in it such as "%20" is left as it is.
    // Version 2 with "users" gives "/api/v2/users".
    return QStringLiteral("/api/v%1/%2").arg(version).arg(m_path);
}

Call* Call::onSuccess(std::function<void(const QJsonObject&)> callback)
{
    m_jsonCallback = true;
    connect(this, &Call::successJson, this, std::move(callback));
    return this;
}

Call* Call::onSuccess(std::function<void(const std::string&)> callback)
{
    m_textCallback = true;
    connect(this, &Call::successText, this,
            [callback = std::move(callback)](const QString& text) { callback(strings::toUtf8(text)); });
    return this;
}

Call* Call::onError(std::function<void(int code, const QString& text)> callback)
{
    connect(this, &Call::error, this, std::move(callback));
    return this;
}

Call* Call::onComplete(std::function<void()> callback)
{
    connect(this, &Call::complete, this, std::move(callback));
    return this;
}

void Call::run()
{
    if (m_started) {
        return;
    }
    if (auto* client = qobject_cast<HttpClient*>(parent())) {
        client->run(this);
    }
}

void Call::setSuccess(const QJsonObject& result)
{
    post(detail::CallJson{result, QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString()});
}

void Call::setSuccess(const QJsonObject& result, const std::string& text)
{
    post(detail::CallJson{result, text});
}

void Call::setSuccess(const std::string& result)
{
    post(result);
}

void Call::setFailed(int code, const QString& text)
{
    post(detail::CallFailure{code, text});
}

void Call::post(detail::CallOutcome outcome)
{
    {
        // Two threads may report at once; under the lock the first outcome stays and a later one
        // is dropped without a signal.
        std::lock_guard<std::mutex> lock(m_ticket->mutex);
        if (m_ticket->outcome) {
            return;
        }
        // Copied, not moved, because the queued lambda below takes the original.
        m_ticket->outcome = outcome;
    }
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() { deliver(outcome); }, Qt::QueuedConnection);
}

void Call::deliver(const detail::CallOutcome& outcome)
{
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (const auto* answer = std::get_if<detail::CallJson>(&outcome)) {
        // With both kinds of callback, or neither, a JSON answer goes out as an object; only a
        // lone text callback gets its text.
        if (m_jsonCallback || !m_textCallback) {
            emit successJson(answer->object);
        } else {
            emit successText(QString::fromStdString(answer->text));
        }
    } else if (const auto* text = std::get_if<std::string>(&outcome)) {
        // A lone JSON callback cannot take plain text, so onError gets 415 instead.
        if (m_textCallback || !m_jsonCallback) {
            emit successText(QString::fromStdString(*text));
        } else {
            emit error(415, QStringLiteral("Response content type error"));
        }
    } else {
        const auto& failure = std::get<detail::CallFailure>(outcome);
        emit error(failure.code, failure.text);
    }
    emit complete();
    // Deferred, so that slots still running can use the call; pointers to it must not be kept
    // after complete.
    deleteLater();
}

} // namespace http
