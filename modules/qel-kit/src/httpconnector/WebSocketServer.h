#pragma once

#include "httpconnector/ConnectionSettings.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace http {

// Pushes JSON objects, one compact object per binary message, to every connected client or to one. What
// clients send is not read. The server and its sockets live on a thread of its own; it has no Qt parent,
// since Qt moves no object that has one.
//
// Clients send nothing the server needs, so what one can make it hold is bounded: a frame or a message
// above maxIncomingBytes closes that client, each connection buffers at most readBufferBytes of input, and a
// client whose unread output (messages and the pongs its pings ask for) would pass maxUnreadBytes is dropped
// with one WARNING while the others keep their messages.
class WebSocketServer : public QObject
{
    Q_OBJECT

public:
    // "<address>:<port>" of a client.
    using PeerId = QString;

    static constexpr quint64 maxIncomingBytes = 64 * 1024;
    // Room for one whole frame of the largest size and its header.
    static constexpr qint64 readBufferBytes = 2 * maxIncomingBytes;
    static constexpr qint64 maxUnreadBytes = 16 * 1024 * 1024;

    explicit WebSocketServer(ConnectionSettings settings);
    // Closes the sockets on the server's thread, then ends the thread.
    ~WebSocketServer() override;

    // From any thread: listens on the endpoint ("any": every interface; "localhost": the local host;
    // else an address). A failure logs WARNING and throws exception::NetworkError with the error text.
    void listen();
    // The port listened on (the system's choice for port 0); 0 while not listening.
    quint16 port() const;

    // From any thread: queued to the server's thread; messages queued from one thread keep their order.
    void broadcast(const QJsonObject& object);
    // From any thread; an id that is not connected throws exception::MissingEntity with the id.
    void send(const PeerId& id, const QJsonObject& object);

signals:
    void clientConnected(http::WebSocketServer::PeerId id);
    void clientDisconnected(http::WebSocketServer::PeerId id);

public slots:
    void sendObject(QJsonObject object);
    void sendObject(QWebSocket* socket, QJsonObject object);
    void saveConnection();
    void dropConnections();
    void removeSocket();

private:
    // On the server's thread: the error text of a failed listen, empty on success.
    QString listenHere();
    void closeHere();
    // Takes the accepted connections to the WebSocket handshake, each with its bounded input.
    void acceptConnections();
    // Drops the client when its unread output would pass maxUnreadBytes with `adding` more; true when dropped.
    bool dropIfOverloaded(QWebSocket* socket, qint64 adding);
    QWebSocket* connectionOf(const QTcpSocket& tcp) const;
    static PeerId peerIdOf(const QHostAddress& address, quint16 port);
    static PeerId peerIdOf(const QWebSocket& socket);

    QThread m_thread;
    QString m_host;
    int m_port = 0;
    // Listens itself and hands each connection to the WebSocket server, so that the socket's input is bounded
    // before its first byte and its output is looked at whenever it reads (the pongs it owes grow there).
    QTcpServer* m_listener = nullptr;
    QWebSocketServer* m_server = nullptr;
    // Written on the server's thread; the lock lets send() look a client up from any thread.
    mutable std::mutex m_connectionsMutex;
    std::map<PeerId, QWebSocket*> m_connections;
    std::atomic<quint16> m_listeningPort{0};
};

} // namespace http
