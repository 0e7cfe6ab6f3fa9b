#pragma once

#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/Token.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <chrono>
#include <string>

class QTimer;
class QWebSocket;

namespace http {
class HttpClient;
class WebSocketClient;
} // namespace http

namespace zef::rest {

// The times of a supervised connection's feed: a ping every pingInterval, a pong due within
// pongTimeout of it, and a new attempt restartDelay after the socket closed or failed. The pong is due
// pongTimeout after the last of the feed's bytes heard too: a pong sent behind a large message comes only
// after it, so a feed whose bytes keep coming is answering, however long its message takes.
struct ConnectionTimings
{
    std::chrono::milliseconds pingInterval{5000};
    std::chrono::milliseconds pongTimeout{4000};
    std::chrono::milliseconds restartDelay{5000};
};

// The engine of both faces of a supervised connection to a remote service: an HTTP client for its API
// and one WebSocket for its feed, kept open by a small step machine with pings, a pong deadline and
// restarts. A connection belongs to one thread: its timers, socket signals and feed handlers run there.
class ConnectionEngine : public QObject
{
    Q_OBJECT
public:
    // Values fixed: the pending step when the step timer fires.
    enum ConnectionStep
    {
        Idle = 0,
        Delay = 1,
        InfoRequest = 2,
        OpenWS = 3,
    };

    ~ConnectionEngine() override;

    // The largest feed message taken, for every connection of the process (16 MiB unless set), read when a
    // feed is opened. A larger frame or message closes the feed (1009) before it is read whole, with one
    // WARNING; nothing of it reaches the handlers, and the feed is opened again as after a drop.
    static void setMaxMessageBytes(quint64 bytes);
    static quint64 maxMessageBytes();
    static constexpr quint64 defaultMaxMessageBytes = 16 * 1024 * 1024;

    const http::ConnectionSettings& webSocketSettings() const;
    http::HttpClient* httpClient() const;
    http::WebSocketClient* webSocketClient() const;
    ConnectionStep step() const;

public slots:
    // Accepted only while idle: with timeout the first attempt waits the restart delay.
    void start(bool timeout);
    void start();
    void stop();
    void restart(bool timeout);
    void restart();

protected:
    // The link as both faces see it; each face maps it onto its own state values.
    enum class Link
    {
        Disconnected,
        Connecting,
        Connected,
    };

    // logPrefix: "Device " or "Connection ", put before the name in every log line.
    ConnectionEngine(const http::ConnectionSettings& httpSettings, const http::ConnectionSettings& webSocketSettings,
                     const QString& name, const char* logPrefix, const ConnectionTimings& timings, QObject* parent);

    Link link() const;
    const http::ConnectionSettings& httpEndpoint() const;
    // Stores the endpoint and hands it to the HTTP client.
    void storeHttpEndpoint(const http::ConnectionSettings& settings);
    void storeWebSocketEndpoint(const http::ConnectionSettings& settings);
    const http::Token& storedAccessToken() const;
    void storeAccessToken(const http::Token& token);
    // Deletes the HTTP client while the face is whole, so that the callbacks of its last calls find it so.
    void releaseHttpClient();

    // The key text of the face's state for a link value, and the face's signal for a change.
    virtual QString stateKey(Link link) const = 0;
    virtual void linkChanged(Link link) = 0;

private slots:
    void makeStep();
    void openWS();

private:
    void infoRequest();
    bool setLink(Link link);
    void tryRestart(bool timeout);
    void closeWS();
    void scheduleStep(ConnectionStep step);
    void scheduleStep(std::chrono::milliseconds delay, ConnectionStep step);
    QString url() const;
    std::string logName() const;

    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    // The INFO record of a socket failure, with the system's reason where Qt's error is one.
    void logSocketError(QAbstractSocket::SocketError error);
    void onPong(quint64 elapsedMs);
    void onAboutToClose();
    void onPingTimer();
    void onPongTimer();
    // The device was heard (bytes of its feed came, or a message's handlers are done): a pong due is due
    // pongTimeout from now.
    void onHeard();
    void watchFeedBytes();

    http::ConnectionSettings m_httpSettings;
    http::ConnectionSettings m_webSocketSettings;
    QString m_name;
    const char* m_logPrefix;
    ConnectionTimings m_timings;
    http::HttpClient* m_httpClient;
    QWebSocket* m_socket;
    http::WebSocketClient* m_webSocketClient;
    QTimer* m_pingTimer;
    QTimer* m_pongTimer;
    QTimer* m_stepTimer;
    Link m_link = Link::Disconnected;
    ConnectionStep m_step = Idle;
    // Whether the socket's reports belong to the attempt under way: a close ends that.
    bool m_socketInUse = false;
    bool m_socketFailed = false;
    // The socket of this try reached the device.
    bool m_socketConnected = false;
    // This try's failure has its record.
    bool m_failureLogged = false;
    bool m_refusalLogged = false;
    http::Token m_accessToken;
};

} // namespace zef::rest
