#pragma once

#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/OpenFileLimit.h"
#include "httpconnector/RoomOrder.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <QHash>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace appkit::logger {
class RecordQuota;
}

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace http {

// What clients may make the push server hold.
struct WebSocketServerBounds
{
    // Connections held at once, each from its accept (its handshake included) to its end; beyond them a
    // connection is refused at once.
    int maxClients = 512;
    int maxClientsPerAddress = 32;
    // Output one client may leave unread, one message included.
    qint64 maxUnreadBytes = 16 * 1024 * 1024;
    // Output all clients together may leave unread; past it the client holding most is cut.
    qint64 maxQueuedBytes = 256 * 1024 * 1024;
    // Output released by clients that left or were cut after which the process's free memory is given back to
    // the system; 0: never.
    qint64 giveBackAfterBytes = 8 * 1024 * 1024;
};

// Pushes JSON objects, one compact object per binary message, to every connected client or to one. What
// clients send is not read. The server and its sockets live on a thread of its own; it has no Qt parent,
// since Qt moves no object that has one.
//
// Clients send nothing the server needs, so what one can make it hold is bounded: a frame or a message
// above maxIncomingBytes, or a message of more than maxMessageFrames frames, closes that client (1009), as does a
// frame that breaks the protocol, an unmasked one or a wrong close frame included (1002), and a text that is not
// UTF-8 (1007); each connection buffers at most readBufferBytes of input and has at most readSliceBytes of it read
// in one turn, so that one client's flood never keeps the others waiting; a client whose unread output (messages
// and the pongs its pings ask for) would pass the bound is dropped with one WARNING while the others keep their
// messages, and a single message above the bound is skipped for every client with one WARNING. What all clients
// leave unread together is bounded as well: past it the client holding most is cut, with one WARNING a minute.
// Nothing is written to a connection that is closed.
// The connections held at once are bounded in total and per client address, and never pass a quarter of the
// process's open-file limit, so that the service keeps descriptors for its own work. When they are all taken, a
// client of an address that holds none still gets in (RoomOrder): another connection is closed for it, a pending
// handshake or a client that answers no ping before any listener that reads its frames and answers its pings,
// which the server pings after its handshake and every 15 s after its last answer.
class WebSocketServer : public QObject
{
    Q_OBJECT

public:
    // "<address>:<port>" of a client.
    using PeerId = QString;

    static constexpr quint64 maxIncomingBytes = 64 * 1024;
    // Room for one whole frame of the largest size and its header.
    static constexpr qint64 readBufferBytes = 2 * maxIncomingBytes;
    static constexpr qint64 maxUnreadBytes = WebSocketServerBounds{}.maxUnreadBytes;
    // Frames of one message, its first included: a message of empty continuations would never end otherwise.
    static constexpr int maxMessageFrames = 1024;
    // A client's input read in one turn of the server's thread; the rest waits for the next turn.
    static constexpr qint64 readSliceBytes = 16 * 1024;

    explicit WebSocketServer(ConnectionSettings settings, WebSocketServerBounds bounds = {});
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
    void sendObject(QWebSocket* socket, QString id, QJsonObject object);
    void saveConnection();
    void dropConnections();
    void removeSocket();

private:
    // On the server's thread: the error text of a failed listen, empty on success.
    QString listenHere();
    void closeHere();
    struct Peer;

    // Takes an accepted connection to the WebSocket handshake, with its bounded input, or refuses it with 503 on
    // its bare descriptor, before anything is made for it.
    void acceptConnection(qintptr descriptor);
    // For a connection of an address while the server holds all it may: closes the connection that the room order
    // gives up for it (RoomOrder: a pending handshake or a client that answers no ping before any listener that
    // reads its frames and answers its pings). False when the address gets no room.
    bool makeRoomFor(const QString& address);
    // Puts the client at its place in the room order, or takes it out when it no longer holds one.
    void placeInOrder(const std::shared_ptr<Peer>& peer);
    // Asks the client to show that it reads: a ping whose answer it can give only once it has read what came
    // before it.
    void ping(Peer& peer);
    // Pings the listeners whose last answer is old, and takes those that leave a ping unanswered for too long
    // for idle (by a timer, every second).
    void checkPings();
    // One WARNING a minute at most, with the count refused since the last one.
    void warnRefused(const QString& address, const char* reason);
    void release(Peer& peer);
    // Reads what the client sent, answering pings and closes and closing the client on a fault.
    void readFrames(Peer& peer);
    // Whether the client takes `adding` more bytes of output: it is open and its unread output stays within its
    // bound; a client past the bound is dropped.
    bool takesMore(Peer& peer, qint64 adding);
    // Whether a message fits a client's bound at all; one WARNING when not.
    bool fitsTheBound(qint64 messageBytes, const QString& clients);
    // Whether the client's connection still takes output: nothing is written to a closed one.
    static bool takesOutput(const Peer& peer);
    // Sends one message to the client when its bounds allow it.
    void sendTo(Peer& peer, const QByteArray& message);
    // Takes what the client's connection holds unread into the total, then cuts the clients holding most while
    // the total is past its bound.
    void account(Peer& peer);
    // Takes the client's output out of the total, as released.
    void forget(Peer& peer);
    void cutTheLargest();
    // Gives free memory back to the system once enough output was released (by a timer, at most twice a second),
    // through the process's MemoryGiveBack, off the server's thread.
    void giveBackLater(qint64 releasedBytes);
    void giveBack();
    // Records a client's fault at a bounded rate per fault and client address.
    void logFault(const Peer& peer, const char* fault);
    static PeerId peerIdOf(const QHostAddress& address, quint16 port);
    static PeerId peerIdOf(const QWebSocket& socket);

    QThread m_thread;
    QString m_host;
    int m_port = 0;
    WebSocketServerBounds m_bounds;
    // The bound of connections held at once, after the open-file limit was looked at.
    int m_maxClients = 0;
    // Listens itself and hands each connection to the WebSocket server, so that the socket's input is bounded
    // before its first byte and its output is looked at whenever it reads (the pongs it owes grow there).
    QTcpServer* m_listener = nullptr;
    QWebSocketServer* m_server = nullptr;
    // Written on the server's thread; the lock lets send() look a client up from any thread.
    mutable std::mutex m_connectionsMutex;
    std::map<PeerId, QWebSocket*> m_connections;
    // On the server's thread only: every client by its socket, for lookups and removals that cost the same
    // whatever the number of clients.
    QHash<QWebSocket*, std::shared_ptr<Peer>> m_clients;
    // The accepted connections whose handshake is under way, by their peer.
    QHash<PeerId, std::shared_ptr<Peer>> m_handshaking;
    // Connections held from their accept to their end, in total and per client address.
    int m_held = 0;
    quint64 m_accepted = 0;
    QHash<QString, int> m_heldPerAddress;
    std::optional<std::chrono::steady_clock::time_point> m_lastRefusalWarning;
    int m_refusedSinceWarning = 0;
    // What every client's connection holds unread, together.
    qint64 m_queued = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastCutWarning;
    int m_cutSinceWarning = 0;
    qint64 m_releasedSinceGiveBack = 0;
    QTimer* m_giveBackTimer = nullptr;
    QTimer* m_pingTimer = nullptr;
    // The connections closed first when room is made for a newcomer, in their order.
    RoomOrder<std::shared_ptr<Peer>> m_roomOrder;
    std::unique_ptr<appkit::logger::RecordQuota> m_faultRecords;
    std::atomic<quint16> m_listeningPort{0};
};

} // namespace http
