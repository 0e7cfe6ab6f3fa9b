#include "rest/ConnectionEngine.h"

#include "httpconnector/HttpClient.h"
#include "httpconnector/SocketErrorText.h"
#include "httpconnector/WebSocketClientImpl.h"

#include "log/Logger.h"

#include <QAbstractSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>

namespace zef::rest {

using appkit::logger::SeverityLevel;

namespace connection_engine {

constexpr int httpThreads = 2;

std::atomic<quint64> maxMessageBytes{ConnectionEngine::defaultMaxMessageBytes};

} // namespace connection_engine

void ConnectionEngine::setMaxMessageBytes(quint64 bytes)
{
    connection_engine::maxMessageBytes = bytes;
}

quint64 ConnectionEngine::maxMessageBytes()
{
    return connection_engine::maxMessageBytes;
}

ConnectionEngine::ConnectionEngine(const http::ConnectionSettings& httpSettings,
                                   const http::ConnectionSettings& webSocketSettings, const QString& name,
                                   const char* logPrefix, const ConnectionTimings& timings, QObject* parent)
    : QObject(parent)
    , m_httpSettings(httpSettings)
    , m_webSocketSettings(webSocketSettings)
    , m_name(name)
    , m_logPrefix(logPrefix)
    , m_timings(timings)
    , m_httpClient(new http::HttpClient(httpSettings, connection_engine::httpThreads, this))
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    , m_webSocketClient(new http::WebSocketClientImpl(m_socket, this, false))
    , m_pingTimer(new QTimer(this))
    , m_pongTimer(new QTimer(this))
    , m_stepTimer(new QTimer(this))
{
    // A coarse timer may fire up to 5 % early: a delay is never shorter than asked.
    for (QTimer* timer : {m_pingTimer, m_pongTimer, m_stepTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_pingTimer->setInterval(static_cast<int>(m_timings.pingInterval.count()));
    m_pongTimer->setInterval(static_cast<int>(m_timings.pongTimeout.count()));
    connect(m_socket, &QWebSocket::connected, this, &ConnectionEngine::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &ConnectionEngine::onDisconnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ConnectionEngine::onError);
    connect(m_socket, &QWebSocket::pong, this, [this](quint64 elapsedMs, const QByteArray&) { onPong(elapsedMs); });
    connect(m_socket, &QWebSocket::aboutToClose, this, &ConnectionEngine::onAboutToClose);
    connect(m_pingTimer, &QTimer::timeout, this, &ConnectionEngine::onPingTimer);
    connect(m_pongTimer, &QTimer::timeout, this, &ConnectionEngine::onPongTimer);
    // After the dispatcher's connections, made in its constructor: the time the handlers took is the
    // connection's own, not the device's silence.
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ConnectionEngine::onHeard);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &ConnectionEngine::onHeard);
    connect(m_stepTimer, &QTimer::timeout, this, &ConnectionEngine::makeStep);
}

ConnectionEngine::~ConnectionEngine()
{
    releaseHttpClient();
}

const http::ConnectionSettings& ConnectionEngine::webSocketSettings() const
{
    return m_webSocketSettings;
}

http::HttpClient* ConnectionEngine::httpClient() const
{
    return m_httpClient;
}

http::WebSocketClient* ConnectionEngine::webSocketClient() const
{
    return m_webSocketClient;
}

ConnectionEngine::ConnectionStep ConnectionEngine::step() const
{
    return m_step;
}

void ConnectionEngine::start(bool timeout)
{
    if (m_step != Idle) {
        return;
    }
    scheduleStep(timeout ? Delay : InfoRequest);
}

void ConnectionEngine::start()
{
    start(false);
}

void ConnectionEngine::stop()
{
    closeWS();
    m_stepTimer->stop();
    m_step = Idle;
    setLink(Link::Disconnected);
}

void ConnectionEngine::restart(bool timeout)
{
    stop();
    // A reaction to the state change may have started it already.
    if (m_step == Idle) {
        start(timeout);
    }
}

void ConnectionEngine::restart()
{
    restart(false);
}

ConnectionEngine::Link ConnectionEngine::link() const
{
    return m_link;
}

const http::ConnectionSettings& ConnectionEngine::httpEndpoint() const
{
    return m_httpSettings;
}

void ConnectionEngine::storeHttpEndpoint(const http::ConnectionSettings& settings)
{
    m_httpSettings = settings;
    if (m_httpClient) {
        m_httpClient->setSettings(settings);
    }
}

void ConnectionEngine::storeWebSocketEndpoint(const http::ConnectionSettings& settings)
{
    m_webSocketSettings = settings;
}

const http::Token& ConnectionEngine::storedAccessToken() const
{
    return m_accessToken;
}

void ConnectionEngine::storeAccessToken(const http::Token& token)
{
    m_accessToken = token;
    if (m_httpClient) {
        m_httpClient->setAuthToken(token.value);
    }
}

void ConnectionEngine::releaseHttpClient()
{
    delete m_httpClient;
    m_httpClient = nullptr;
}

void ConnectionEngine::makeStep()
{
    m_stepTimer->stop();
    switch (m_step) {
    case Delay:
        scheduleStep(m_timings.restartDelay, InfoRequest);
        break;
    case InfoRequest:
        infoRequest();
        break;
    case OpenWS:
        openWS();
        break;
    case Idle:
        break;
    }
}

void ConnectionEngine::openWS()
{
    const QString address = url();
    // A try to a device that is down is its failure's one record.
    APPKIT_LOG(SeverityLevel::DEBUG) << logName() << " trying to open websocket connection to " << address;
    m_socketInUse = true;
    m_socketFailed = false;
    m_socketConnected = false;
    m_failureLogged = false;
    m_refusalLogged = false;
    // The socket keeps a frame whole before it hands it on: both are bounded.
    const quint64 bound = maxMessageBytes();
    m_socket->setMaxAllowedIncomingFrameSize(bound);
    m_socket->setMaxAllowedIncomingMessageSize(bound);
    m_socket->open(QUrl(address, QUrl::TolerantMode));
}

void ConnectionEngine::infoRequest()
{
    if (!http::testConnectionSettings(m_httpSettings)) {
        APPKIT_LOG(SeverityLevel::WARNING) << logName() << " address is not set";
        stop();
        return;
    }
    setLink(Link::Connecting);
    scheduleStep(OpenWS);
}

bool ConnectionEngine::setLink(Link link)
{
    if (link == m_link) {
        return false;
    }
    m_link = link;
    APPKIT_LOG(SeverityLevel::DEBUG) << logName() << " state set to " << stateKey(link);
    linkChanged(link);
    return true;
}

void ConnectionEngine::tryRestart(bool timeout)
{
    if (setLink(Link::Disconnected)) {
        restart(timeout);
    }
}

void ConnectionEngine::closeWS()
{
    m_socketInUse = false;
    // A failed socket has nobody to say goodbye to; writing the close frame would only fail again.
    if (m_socketFailed) {
        m_socket->abort();
    } else {
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    m_pingTimer->stop();
    m_pongTimer->stop();
}

void ConnectionEngine::scheduleStep(ConnectionStep step)
{
    scheduleStep(std::chrono::milliseconds(0), step);
}

void ConnectionEngine::scheduleStep(std::chrono::milliseconds delay, ConnectionStep step)
{
    m_step = step;
    m_stepTimer->start(static_cast<int>(delay.count()));
}

QString ConnectionEngine::url() const
{
    return QStringLiteral("ws://") + m_webSocketSettings.host + QStringLiteral(":")
        + QString::number(m_webSocketSettings.port);
}

std::string ConnectionEngine::logName() const
{
    return m_logPrefix + strings::toUtf8(m_name);
}

void ConnectionEngine::onConnected()
{
    APPKIT_LOG(SeverityLevel::INFO) << logName() << " websocket connected to " << url();
    m_socketConnected = true;
    watchFeedBytes();
    m_pingTimer->start();
    setLink(Link::Connected);
}

void ConnectionEngine::onDisconnected()
{
    if (!m_socketConnected && m_failureLogged) {
        // The end of a try whose failure was its record already (a refused handshake).
        APPKIT_LOG(SeverityLevel::DEBUG) << logName() << " websocket disconnected from " << url();
    } else if (!m_socketConnected && m_socket->error() != QAbstractSocket::UnknownSocketError) {
        // A try that never reached the device (one that is down): its one record names the system's reason. The
        // socket is aborted, not closed: a close of a socket that never connected fails once more, with a text of
        // its own ("Socket is not connected").
        logSocketError(m_socket->error());
        m_socketFailed = true;
    } else {
        APPKIT_LOG(SeverityLevel::INFO) << logName() << " websocket disconnected from " << url();
    }
    m_socketConnected = false;
    if (m_socketInUse) {
        tryRestart(true);
    }
}

void ConnectionEngine::onError(QAbstractSocket::SocketError error)
{
    if (m_failureLogged) {
        APPKIT_LOG(SeverityLevel::DEBUG) << logName() << " websocket error: " << m_socket->errorString()
                                         << " occurred for " << url();
    } else {
        logSocketError(error);
    }
    m_socketFailed = true;
    if (m_socketInUse) {
        tryRestart(true);
    }
}

void ConnectionEngine::logSocketError(QAbstractSocket::SocketError error)
{
    m_failureLogged = true;
    APPKIT_LOG(SeverityLevel::INFO) << logName() << " websocket error: "
                                    << http::socketErrorText(error, m_socket->errorString()) << " occurred for "
                                    << url();
}

void ConnectionEngine::onPong(quint64 elapsedMs)
{
    APPKIT_LOG(SeverityLevel::TRACE) << logName() << " pong " << url() << " in " << elapsedMs << " ms";
    m_pongTimer->stop();
}

void ConnectionEngine::onAboutToClose()
{
    // The socket closes with "too much data" itself when a frame or message passes its bound; the close
    // and the new attempt then follow as for any drop.
    // Said once per attempt: the socket's own close and its connection's both announce it.
    if (m_socketInUse && !m_refusalLogged && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        m_refusalLogged = true;
        APPKIT_LOG(SeverityLevel::WARNING) << logName() << " feed message refused, above "
                                           << m_socket->maxAllowedIncomingMessageSize() << " bytes, from " << url();
    }
}

void ConnectionEngine::onPingTimer()
{
    APPKIT_LOG(SeverityLevel::TRACE) << logName() << " ping " << url();
    m_socket->ping(QByteArray());
    m_pongTimer->start();
}

void ConnectionEngine::onHeard()
{
    if (m_pongTimer->isActive()) {
        m_pongTimer->start();
    }
}

void ConnectionEngine::watchFeedBytes()
{
    // QWebSocket tells of a message only once it is whole; its TCP socket, its child, tells of each read.
    // The sockets of earlier attempts may still be its children, waiting for their deletion: the one of
    // this attempt is the one connected from the feed's local port.
    const auto sockets = m_socket->findChildren<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAbstractSocket* socket : sockets) {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->localPort() == m_socket->localPort()) {
            connect(socket, &QIODevice::readyRead, this, &ConnectionEngine::onHeard, Qt::UniqueConnection);
            return;
        }
    }
    // Without it only whole messages and pongs are heard: a message longer in coming than the pong
    // deadline would cut the feed.
    APPKIT_LOG(SeverityLevel::WARNING) << logName() << " feed bytes cannot be watched, from " << url();
}

void ConnectionEngine::onPongTimer()
{
    APPKIT_LOG(SeverityLevel::ERROR) << logName() << " pong timeout " << url();
    restart(false);
}

} // namespace zef::rest
