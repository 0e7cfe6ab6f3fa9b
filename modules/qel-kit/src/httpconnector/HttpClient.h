#pragma once

#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/HttpMethod.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace http {

class Call;

// Asynchronous JSON requests to one endpoint, run on threads of its own. Callbacks run on the thread
// that owns the client, which must run an event loop. Every call that was run reports exactly one
// outcome: a call dropped by setSettings, by the client's destruction or by the bound on waiting calls
// reports the error "Call cancelled".
//
// Reads (GET) and commands (every other method) go in two lanes, each with up to `threads` requests
// running, so that a command is sent when it is given however long the device keeps its reads waiting,
// and the other way round. What waits for a running place is bounded: a read given while every place of
// its lane is taken replaces a waiting read of the same path and parameters, which then reports the later
// read's outcome (up to 64 reads follow one so); past maxWaitingCalls in the read lane the oldest waiting
// read is dropped, while in the command lane a command past them is refused at once and those waiting are
// kept.
//
// An answer's body is read up to maxAnswerBytes (16 MiB unless set): a longer one, announced or
// coming, ends the exchange before it is read whole; the call fails with the transport error 4 ("Read
// error") and one WARNING names the route and the bound. Nothing of it is parsed.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t defaultMaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maxWaitingCalls = 64;

    // Connection time-out 3 s, read and write time-outs 5 s.
    HttpClient(const ConnectionSettings& settings, int threads, QObject* parent);
    // Waits for the running requests; calls that have not reported yet report here, on this thread.
    ~HttpClient() override;

    Call* httpGet(QString path, QJsonObject params);
    Call* httpPost(QString path, QJsonObject body);
    Call* httpPut(QString path, QJsonObject body);
    Call* httpDelete(QString path, QJsonObject body);
    Call* create(HttpMethod::Value method, QString path, QJsonObject body);

    // Queues the request on the pool and returns at once.
    virtual void run(Call* call);

    // Every following request carries it as bearer token.
    void setAuthToken(const QString& token);
    // Drops the queued requests (they report "Call cancelled") and targets the new endpoint with a
    // new transport: no bearer token until the next setAuthToken, the library's read and write
    // time-outs. Requests already running finish on the transport they started with.
    void setSettings(const ConnectionSettings& settings);
    ConnectionSettings settings() const;
    const ConnectionSettings& networkSettings() const;
    QString authToken() const;

    // Below 1 s or above a day they are logged as a warning, and applied all the same.
    void setReadTimeout(std::chrono::milliseconds timeout);
    void setWriteTimeout(std::chrono::milliseconds timeout);
    void setConnectionTimeout(std::chrono::milliseconds timeout);
    // The time-outs of the current transport.
    std::chrono::milliseconds readTimeout() const;
    std::chrono::milliseconds writeTimeout() const;
    std::chrono::milliseconds connectionTimeout() const;
    // The largest answer body taken; kept when the endpoint changes. For the requests run from now on.
    void setMaxAnswerBytes(std::size_t bytes);
    std::size_t maxAnswerBytes() const;

    // The transport of requests: what each request builds its library client from.
    struct Transport
    {
        ConnectionSettings settings;
        QString bearerToken;
        std::chrono::milliseconds connectionTimeout{3000};
        std::chrono::milliseconds readTimeout{5000};
        std::chrono::milliseconds writeTimeout{5000};
        std::size_t maxAnswerBytes = defaultMaxAnswerBytes;
    };

    // Requests that wait for a running place, and those running, of one kind (reads or commands).
    struct Lane;

private:
    void changeTransport(const std::function<void(Transport&)>& change);
    void cancelQueued();
    Lane& laneOf(HttpMethod::Value method) const;
    void startRunner(Lane& lane);

    // Immutable once made: a running request keeps the one it started with.
    std::shared_ptr<const Transport> m_transport;
    QThreadPool* m_pool;
    std::unique_ptr<Lane> m_reads;
    std::unique_ptr<Lane> m_commands;
    ConnectionSettings m_settings;
    QString m_authToken;
    bool m_closing = false;
};

} // namespace http
