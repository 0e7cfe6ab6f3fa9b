#include "httpconnector/WebSocketServer.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <vector>

namespace http {

using appkit::logger::SeverityLevel;

WebSocketServer::WebSocketServer(ConnectionSettings settings)
    : QObject(nullptr)
    , m_host(settings.host)
    , m_port(settings.port)
{
    m_listener = new QTcpServer(this);
    m_server = new QWebSocketServer(QStringLiteral("QEL server"), QWebSocketServer::NonSecureMode, this);
    qRegisterMetaType<QWebSocket*>("QWebSocket*");
    qRegisterMetaType<PeerId>("http::WebSocketServer::PeerId");
    moveToThread(&m_thread);
    m_thread.start();
}

WebSocketServer::~WebSocketServer()
{
    if (m_thread.isRunning())
    {
        // The sockets and their notifiers belong to the server's thread: they go there, before it ends.
        if (QThread::currentThread() == &m_thread)
        {
            closeHere();
        }
        else
        {
            QMetaObject::invokeMethod(this, [this] { closeHere(); }, Qt::BlockingQueuedConnection);
        }
        m_thread.quit();
        m_thread.wait();
    }
}

void WebSocketServer::closeHere()
{
    if (m_listener != nullptr)
    {
        m_listener->disconnect(this);
        m_listener->close();
    }
    if (m_server != nullptr)
    {
        m_server->disconnect(this);
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    std::map<PeerId, QWebSocket*> connections;
    {
        const std::lock_guard lock(m_connectionsMutex);
        connections.swap(m_connections);
    }
    for (const auto& [id, socket] : connections)
    {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    // The accepted connections stay its children (their WebSockets delete them): it goes after them.
    delete m_listener;
    m_listener = nullptr;
    m_listeningPort = 0;
}

void WebSocketServer::listen()
{
    QString error;
    if (QThread::currentThread() == thread())
    {
        error = listenHere();
    }
    else
    {
        // Waits for the server's thread, so that a failure reaches the caller.
        QMetaObject::invokeMethod(this, [this, &error] { error = listenHere(); }, Qt::BlockingQueuedConnection);
    }
    if (!error.isEmpty())
    {
        BOOST_THROW_EXCEPTION(exception::NetworkError() << exception::ValueInfo(strings::toUtf8(error)));
    }
}

QString WebSocketServer::listenHere()
{
    QHostAddress address;
    if (m_host == QLatin1String("any"))
    {
        address = QHostAddress::Any;
    }
    else if (m_host == QLatin1String("localhost"))
    {
        address = QHostAddress::LocalHost;
    }
    else
    {
        address = QHostAddress(m_host);
    }
    if (address.isNull())
    {
        // Qt would take a null address for every interface: a host text that is no address must not open
        // the server to every network.
        const QString error = QStringLiteral("Invalid host address '%1'").arg(m_host);
        APPKIT_LOG(SeverityLevel::WARNING) << "Websocket server listen failed with "
                                           << static_cast<int>(QAbstractSocket::SocketAddressNotAvailableError)
                                           << " (" << error << ")";
        return error;
    }
    if (!m_listener->listen(address, static_cast<quint16>(m_port)))
    {
        const QString error =
            m_listener->errorString().isEmpty() ? QStringLiteral("Listen failed") : m_listener->errorString();
        APPKIT_LOG(SeverityLevel::WARNING) << "Websocket server listen failed with "
                                           << static_cast<int>(m_listener->serverError()) << " (" << error << ")";
        return error;
    }
    m_listeningPort = m_listener->serverPort();
    APPKIT_LOG(SeverityLevel::INFO) << "Websocket server listening on: " << m_host << ":" << m_listener->serverPort();
    connect(m_listener, &QTcpServer::newConnection, this, &WebSocketServer::acceptConnections, Qt::UniqueConnection);
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketServer::saveConnection,
            Qt::UniqueConnection);
    connect(m_server, &QWebSocketServer::closed, this, &WebSocketServer::dropConnections, Qt::UniqueConnection);
    return {};
}

quint16 WebSocketServer::port() const
{
    return m_listeningPort;
}

WebSocketServer::PeerId WebSocketServer::peerIdOf(const QHostAddress& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

WebSocketServer::PeerId WebSocketServer::peerIdOf(const QWebSocket& socket)
{
    return peerIdOf(socket.peerAddress(), socket.peerPort());
}

void WebSocketServer::acceptConnections()
{
    while (QTcpSocket* tcp = m_listener->nextPendingConnection())
    {
        tcp->setReadBufferSize(readBufferBytes);
        // Runs before the WebSocket reads what came (it reads queued), so the pongs owed for what it read
        // before are counted here; a client that never reads is dropped before its pongs pass the bound by more
        // than one buffer.
        connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] {
            if (QWebSocket* socket = connectionOf(*tcp))
            {
                dropIfOverloaded(socket, 0);
            }
        });
        // The WebSocket server keeps its handshake deadline only for the connections it accepts itself.
        QTimer::singleShot(m_server->handshakeTimeout(), tcp, [this, tcp] {
            if (connectionOf(*tcp) == nullptr)
            {
                tcp->abort();
            }
        });
        // The WebSocket server owns it from here, and the client's WebSocket after the handshake.
        m_server->handleConnection(tcp);
    }
}

QWebSocket* WebSocketServer::connectionOf(const QTcpSocket& tcp) const
{
    // Only this thread changes the table.
    const auto found = m_connections.find(peerIdOf(tcp.peerAddress(), tcp.peerPort()));
    return found == m_connections.end() ? nullptr : found->second;
}

bool WebSocketServer::dropIfOverloaded(QWebSocket* socket, qint64 adding)
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
    {
        return false;
    }
    // What the system takes now is not left unread.
    socket->flush();
    const qint64 unread = socket->bytesToWrite();
    // One message above the bound still goes to a client that has read everything: the size is the service's.
    if (unread == 0 || unread + adding <= maxUnreadBytes)
    {
        return false;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "Websocket client dropped, " << unread
                                       << " bytes sent and not read: " << peerIdOf(*socket);
    // Its output goes with it; the table loses it through disconnected.
    socket->abort();
    return true;
}

void WebSocketServer::saveConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection())
    {
        socket->setParent(this);
        // Before its first frame is read: a larger frame or message closes it, unread.
        socket->setMaxAllowedIncomingFrameSize(maxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(maxIncomingBytes);
        const PeerId id = peerIdOf(*socket);
        APPKIT_LOG(SeverityLevel::INFO) << "Websocket client connected from: " << id;
        connect(socket, &QWebSocket::disconnected, this, &WebSocketServer::removeSocket);
        {
            const std::lock_guard lock(m_connectionsMutex);
            m_connections.emplace(id, socket);
        }
        emit clientConnected(id);
    }
}

void WebSocketServer::removeSocket()
{
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (socket == nullptr)
    {
        return;
    }
    // By the socket: its peer may be forgotten once it is disconnected.
    PeerId id;
    {
        const std::lock_guard lock(m_connectionsMutex);
        for (auto entry = m_connections.begin(); entry != m_connections.end(); ++entry)
        {
            if (entry->second == socket)
            {
                id = entry->first;
                m_connections.erase(entry);
                break;
            }
        }
    }
    if (id.isEmpty())
    {
        id = peerIdOf(*socket);
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Websocket client disconnected: " << id;
    socket->disconnect(this);
    socket->deleteLater();
    emit clientDisconnected(id);
}

void WebSocketServer::dropConnections()
{
    const std::lock_guard lock(m_connectionsMutex);
    m_connections.clear();
}

void WebSocketServer::broadcast(const QJsonObject& object)
{
    QMetaObject::invokeMethod(this, "sendObject", Qt::QueuedConnection, Q_ARG(QJsonObject, object));
}

void WebSocketServer::send(const PeerId& id, const QJsonObject& object)
{
    QWebSocket* socket = nullptr;
    {
        const std::lock_guard lock(m_connectionsMutex);
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
        {
            BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo(strings::toUtf8(id)));
        }
        socket = found->second;
    }
    QMetaObject::invokeMethod(this, "sendObject", Qt::QueuedConnection, Q_ARG(QWebSocket*, socket),
                              Q_ARG(QJsonObject, object));
}

void WebSocketServer::sendObject(QJsonObject object)
{
    // Only this thread changes the table, so it is read here without the lock; a socket that goes while
    // sending cannot invalidate the copy.
    std::vector<QWebSocket*> sockets;
    sockets.reserve(m_connections.size());
    for (const auto& entry : m_connections)
    {
        sockets.push_back(entry.second);
    }
    if (sockets.empty())
    {
        return;
    }
    const QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
    for (QWebSocket* socket : sockets)
    {
        if (!dropIfOverloaded(socket, message.size()))
        {
            socket->sendBinaryMessage(message);
        }
    }
}

void WebSocketServer::sendObject(QWebSocket* socket, QJsonObject object)
{
    // The client may have gone (and its socket been deleted) since the message was queued.
    bool connected = false;
    for (const auto& entry : m_connections)
    {
        connected = connected || entry.second == socket;
    }
    if (connected)
    {
        const QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (!dropIfOverloaded(socket, message.size()))
        {
            socket->sendBinaryMessage(message);
        }
    }
}

} // namespace http
