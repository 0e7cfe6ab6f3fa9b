#pragma once

#include "httpconnector/HttpMethod.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <gsl/gsl>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace http {

class HttpClient;

namespace detail {

// What the pool thread brings back for one call: a JSON answer (with its text), a text answer, or a
// failure.
struct CallJson
{
    QJsonObject object;
    std::string text;
};
struct CallFailure
{
    int code = 0;
    QString text;
};
using CallOutcome = std::variant<CallJson, std::string, CallFailure>;

// Shared by a call and its job: whether the job has started or was dropped, and the outcome the job
// left for the owner's thread.
struct CallTicket;

} // namespace detail

// One request of an HttpClient. Create it through the client, attach the callbacks, then run() it. It
// reports exactly one outcome (success or error, then complete) on the client's thread and then deletes
// itself.
class Call : public QObject
{
    Q_OBJECT
public:
    Call(HttpMethod::Value method, QString path, QJsonObject body, gsl::not_null<HttpClient*> client);
    ~Call() override;

    HttpMethod::Value method() const;
    const QJsonObject& body() const;
    // "/api/v<version>/<path>".
    QString path(int version) const;

    // The callbacks run on the client's thread. A call with only a JSON callback takes an answer of
    // any other type as an error; one with only a text callback takes a JSON answer as its text.
    Call* onSuccess(std::function<void(const QJsonObject&)> callback);
    Call* onSuccess(std::function<void(const std::string&)> callback);
    Call* onError(std::function<void(int code, const QString& text)> callback);
    Call* onComplete(std::function<void()> callback);

    // Runs once; a second run does nothing.
    void run();

    // From any thread: the outcome reaches the callbacks on the client's thread.
    void setSuccess(const QJsonObject& result);
    // A JSON answer with the text it was read from, for a caller that takes answers as text.
    void setSuccess(const QJsonObject& result, const std::string& text);
    void setSuccess(const std::string& result);
    void setFailed(int code, const QString& text);

signals:
    void complete();
    void successJson(QJsonObject result);
    void successText(QString result);
    void error(int code, QString text);

private:
    friend class HttpClient;

    void post(detail::CallOutcome outcome);
    // On the client's thread; only the first outcome counts.
    void deliver(const detail::CallOutcome& outcome);

    HttpMethod::Value m_method;
    QString m_path;
    QJsonObject m_body;
    bool m_jsonCallback = false;
    bool m_textCallback = false;
    bool m_started = false;
    bool m_reported = false;
    std::shared_ptr<detail::CallTicket> m_ticket;
};

} // namespace http
