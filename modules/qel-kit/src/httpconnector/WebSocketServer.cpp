#include "httpconnector/WebSocketServer.h"

#include "httpconnector/HttpUtils.h"
#include "httpconnector/SocketErrorText.h"

#include "log/BurstControl.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/MemoryGiveBack.h"
#include "qttypes/Strings.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace http {

using appkit::logger::SeverityLevel;

namespace websocketserver_impl {

constexpr int continuationOpcode = 0x0;
constexpr int textOpcode = 0x1;
constexpr int binaryOpcode = 0x2;
constexpr int closeOpcode = 0x8;
constexpr int pingOpcode = 0x9;
constexpr int pongOpcode = 0xA;
constexpr auto refusalWarningInterval = std::chrono::minutes(1);
// Records of one kind of fault from one client address.
constexpr auto faultRecordInterval = std::chrono::minutes(1);
// Of each fault and address, the first few records a minute, as the HTTP server's refusals.
constexpr std::size_t faultRecordsFirstFew = 5;
// And over all addresses together, so that a crowd's comings and goings cannot flood the log either; the HTTP
// server's ceiling beside it keeps the two within 18 a second.
constexpr std::size_t faultRecordsPerSecond = 3;
constexpr std::size_t faultRecordsAtOnce = 30;
// Released output waits this long for more before the memory goes back, so that many clients leaving at once
// cost one trim.
constexpr int giveBackDelayMs = 500;
// How often a listener is asked to show that it reads (a ping it answers), and how long it may take to answer: one
// that does not is idle, and goes before the listeners when room is made for a newcomer.
constexpr std::chrono::seconds pingInterval{15};
constexpr std::chrono::seconds pongWait{15};
// How long a client the server closes may take to read what was queued for it before its close; a client
// that reads nothing would otherwise keep its connection and that output for as long as it likes.
constexpr std::chrono::milliseconds closeTime{5000};

// Follows UTF-8 byte by byte, so that a text may be checked across frames: only shortest forms, no
// surrogates, nothing above U+10FFFF.
class Utf8Check
{
public:
    bool take(quint8 byte)
    {
        if (m_needed == 0)
        {
            m_lower = 0x80;
            m_upper = 0xbf;
            if (byte < 0x80)
            {
                return true;
            }
            if (byte >= 0xc2 && byte <= 0xdf)
            {
                m_needed = 1;
            }
            else if (byte >= 0xe0 && byte <= 0xef)
            {
                m_needed = 2;
                m_lower = byte == 0xe0 ? 0xa0 : 0x80;
                m_upper = byte == 0xed ? 0x9f : 0xbf;
            }
            else if (byte >= 0xf0 && byte <= 0xf4)
            {
                m_needed = 3;
                m_lower = byte == 0xf0 ? 0x90 : 0x80;
                m_upper = byte == 0xf4 ? 0x8f : 0xbf;
            }
            else
            {
                return false;
            }
            return true;
        }
        if (byte < m_lower || byte > m_upper)
        {
            return false;
        }
        m_lower = 0x80;
        m_upper = 0xbf;
        --m_needed;
        return true;
    }

    // No character left open.
    bool complete() const
    {
        return m_needed == 0;
    }

    void reset()
    {
        m_needed = 0;
    }

private:
    int m_needed = 0;
    quint8 m_lower = 0x80;
    quint8 m_upper = 0xbf;
};

// The close codes a client may send: those of RFC 6455 and of the IANA registry, and those of applications.
bool isValidCloseCode(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A control frame of the server (unmasked, final), its payload at most 125 bytes.
QByteArray controlFrame(int opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(static_cast<char>(0x80 | opcode));
    frame.append(static_cast<char>(payload.size()));
    frame.append(payload);
    return frame;
}

const QByteArray refusedAnswer = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Follows a client's frames through their headers, as RFC 6455 asks of a server: every frame masked, no
// reserved bits or opcodes, control frames final and short, continuations only inside a message, a message in a
// bounded number of frames, texts in UTF-8 and close frames with a valid code and reason. The payloads of binary
// messages are skipped unread, those of texts only checked; those of control frames (at most 125 bytes) are kept,
// unmasked, for their answer.
class ClientFrames
{
public:
    enum class Event
    {
        None,
        Ping,
        Pong,
        Close,
        ProtocolError,
        TooMuchData,
        InvalidText,
    };

    // Takes bytes of data from offset on, up to the end of a control frame that asks for an answer or up to a
    // fault; moves offset past what it took.
    Event take(const QByteArray& data, int& offset, quint64 maxIncoming, int maxFrames)
    {
        while (offset < data.size())
        {
            if (!m_inPayload)
            {
                m_header.append(data.at(offset++));
                if (m_header.size() == 2)
                {
                    const Event checked = checkStart();
                    if (checked != Event::None)
                    {
                        return checked;
                    }
                }
                if (m_header.size() < m_headerBytes)
                {
                    continue;
                }
                const Event begun = beginPayload(maxIncoming, maxFrames);
                if (begun != Event::None)
                {
                    return begun;
                }
                // An empty payload: the frame ends with its header.
                const Event ended = m_inPayload ? Event::None : endFrame();
                if (ended != Event::None)
                {
                    return ended;
                }
                continue;
            }
            const int count = static_cast<int>(std::min<quint64>(m_payloadLeft, static_cast<quint64>(data.size() - offset)));
            if (isControl())
            {
                for (int i = 0; i < count; ++i)
                {
                    m_control.append(static_cast<char>(data.at(offset + i) ^ m_mask[m_maskIndex++ % 4]));
                }
            }
            else if (m_text)
            {
                for (int i = 0; i < count; ++i)
                {
                    if (!m_utf8.take(static_cast<quint8>(data.at(offset + i) ^ m_mask[m_maskIndex++ % 4])))
                    {
                        offset += i + 1;
                        return fail(Event::InvalidText, "a text that is not UTF-8");
                    }
                }
            }
            offset += count;
            m_payloadLeft -= static_cast<quint64>(count);
            if (m_payloadLeft == 0)
            {
                m_inPayload = false;
                const Event ended = endFrame();
                if (ended != Event::None)
                {
                    return ended;
                }
            }
        }
        return Event::None;
    }

    // The unmasked payload of the last control frame.
    const QByteArray& controlPayload() const
    {
        return m_control;
    }

    const char* fault() const
    {
        return m_fault;
    }

private:
    bool isControl() const
    {
        return (m_opcode & 0x8) != 0;
    }

    Event fail(Event event, const char* fault)
    {
        m_fault = fault;
        return event;
    }

    Event checkStart()
    {
        const auto first = static_cast<quint8>(m_header.at(0));
        const auto second = static_cast<quint8>(m_header.at(1));
        m_opcode = first & 0x0f;
        m_final = (first & 0x80) != 0;
        if ((first & 0x70) != 0)
        {
            return fail(Event::ProtocolError, "a reserved bit is set");
        }
        const bool known = m_opcode == continuationOpcode || m_opcode == textOpcode || m_opcode == binaryOpcode
                           || m_opcode == closeOpcode || m_opcode == pingOpcode || m_opcode == pongOpcode;
        if (!known)
        {
            return fail(Event::ProtocolError, "a reserved opcode");
        }
        if ((second & 0x80) == 0)
        {
            return fail(Event::ProtocolError, "an unmasked frame");
        }
        const int shortLength = second & 0x7f;
        if (isControl() && (!m_final || shortLength > 125))
        {
            return fail(Event::ProtocolError, "a fragmented or long control frame");
        }
        if (!isControl() && m_opcode == continuationOpcode && !m_fragmented)
        {
            return fail(Event::ProtocolError, "a continuation outside a message");
        }
        if (!isControl() && m_opcode != continuationOpcode && m_fragmented)
        {
            return fail(Event::ProtocolError, "a new message inside a fragmented one");
        }
        const int extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        m_headerBytes = 2 + extended + 4;
        return Event::None;
    }

    Event beginPayload(quint64 maxIncoming, int maxFrames)
    {
        const int shortLength = static_cast<quint8>(m_header.at(1)) & 0x7f;
        quint64 length = static_cast<quint64>(shortLength);
        const int extended = m_headerBytes - 6;
        if (extended > 0)
        {
            length = 0;
            for (int i = 0; i < extended; ++i)
            {
                length = (length << 8) | static_cast<quint8>(m_header.at(2 + i));
            }
            const bool minimal = extended == 2 ? length > 125 : length > 0xffff && (length >> 63) == 0;
            if (!minimal)
            {
                return fail(Event::ProtocolError, "a frame length not in its shortest form");
            }
        }
        for (int i = 0; i < 4; ++i)
        {
            m_mask[i] = static_cast<char>(m_header.at(m_headerBytes - 4 + i));
        }
        if (!isControl())
        {
            if (m_opcode != continuationOpcode)
            {
                m_messageBytes = 0;
                m_messageFrames = 0;
                m_text = m_opcode == textOpcode;
                m_utf8.reset();
            }
            if (length > maxIncoming || m_messageBytes + length > maxIncoming)
            {
                return fail(Event::TooMuchData, "a frame or message above the bound");
            }
            if (++m_messageFrames > maxFrames)
            {
                return fail(Event::TooMuchData, "a message in more frames than the bound");
            }
            m_messageBytes += length;
            m_fragmented = !m_final;
        }
        m_control.clear();
        m_maskIndex = 0;
        m_payloadLeft = length;
        m_inPayload = length > 0;
        return Event::None;
    }

    Event endFrame()
    {
        m_header.clear();
        m_headerBytes = 2;
        if (m_opcode == pingOpcode)
        {
            return Event::Ping;
        }
        if (m_opcode == pongOpcode)
        {
            return Event::Pong;
        }
        if (m_opcode == closeOpcode)
        {
            return checkClose();
        }
        if (!isControl() && m_final && m_text && !m_utf8.complete())
        {
            return fail(Event::InvalidText, "a text that is not UTF-8");
        }
        return Event::None;
    }

    // A close frame holds nothing, or a valid code and a UTF-8 reason.
    Event checkClose()
    {
        if (m_control.isEmpty())
        {
            return Event::Close;
        }
        if (m_control.size() == 1)
        {
            return fail(Event::ProtocolError, "a close frame of one byte");
        }
        const int code = (static_cast<quint8>(m_control.at(0)) << 8) | static_cast<quint8>(m_control.at(1));
        if (!isValidCloseCode(code))
        {
            return fail(Event::ProtocolError, "an invalid close code");
        }
        Utf8Check reason;
        for (int i = 2; i < m_control.size(); ++i)
        {
            if (!reason.take(static_cast<quint8>(m_control.at(i))))
            {
                return fail(Event::ProtocolError, "a close reason that is not UTF-8");
            }
        }
        if (!reason.complete())
        {
            return fail(Event::ProtocolError, "a close reason that is not UTF-8");
        }
        return Event::Close;
    }

    QByteArray m_header;
    int m_headerBytes = 2;
    int m_opcode = 0;
    bool m_final = false;
    char m_mask[4] = {};
    unsigned m_maskIndex = 0;
    bool m_inPayload = false;
    quint64 m_payloadLeft = 0;
    bool m_fragmented = false;
    quint64 m_messageBytes = 0;
    int m_messageFrames = 0;
    // Whether the message under way is a text, checked as it comes.
    bool m_text = false;
    Utf8Check m_utf8;
    QByteArray m_control;
    const char* m_fault = "";
};

// A quarter of the open-file limit; no bound when the limit is unknown or unlimited.
std::optional<qint64> clientsTheOpenFileLimitAllows()
{
    const std::optional<std::size_t> limit = openFileLimit();
    if (!limit)
    {
        return std::nullopt;
    }
    return static_cast<qint64>(*limit / 4);
}

// Hands each accepted descriptor to the server at once, instead of a socket object in Qt's queue.
class ScreeningListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        onIncoming(descriptor);
    }
};

// The peer's address as Qt names it; empty when the peer is gone already.
QString peerAddressOf(int descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    {
        return {};
    }
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer)).toString();
}

// ": " and the system's text of a listen failure ("Address already in use"), where Qt's error is one of them;
// else ": " and Qt's text.
QString systemReason(QAbstractSocket::SocketError error, const QString& qtText)
{
    return QStringLiteral(": ") + http::socketErrorText(error, qtText);
}

} // namespace websocketserver_impl

// One accepted connection, from its accept to its end.
struct WebSocketServer::Peer
{
    QTcpSocket* tcp = nullptr;
    QString address;
    PeerId id;
    // Set once the handshake is done; the WebSocket then owns tcp.
    QWebSocket* socket = nullptr;
    bool counted = false;
    // The order of its accept.
    quint64 accepted = 0;
    // Set once the server closes the client: what comes after is not read, and nothing more is sent.
    bool closing = false;
    websocketserver_impl::ClientFrames frames;
    // What its connection holds unread, as last taken into the server's total; accounted from the handshake's end
    // until the client leaves or is cut.
    qint64 queued = 0;
    bool accounted = false;
    // A turn of reading is queued for what it sent beyond the last slice.
    bool readQueued = false;
    // Its address as the room order names it.
    std::string addressKey;
    // Where it stands in the order in which connections are closed for a newcomer, while it is placed there.
    RoomPlace place;
    bool placed = false;
    // Its accept, the end of its handshake, or its last answer to a ping: since when it has shown no life.
    std::chrono::steady_clock::time_point lastLife{};
    // It answered its last ping in time: it reads its frames.
    bool live = false;
    // The payload of the ping it has not answered yet, and when that went; empty when none is due.
    QByteArray pingPayload;
    std::chrono::steady_clock::time_point pingSent{};
};

WebSocketServer::WebSocketServer(ConnectionSettings settings, WebSocketServerBounds bounds)
    : QObject(nullptr)
    , m_host(settings.host)
    , m_port(settings.port)
    , m_bounds(bounds)
    , m_maxClients(bounds.maxClients)
{
    auto* listener = new websocketserver_impl::ScreeningListener(this);
    listener->onIncoming = [this](qintptr descriptor) { acceptConnection(descriptor); };
    m_listener = listener;
    m_giveBackTimer = new QTimer(this);
    m_giveBackTimer->setSingleShot(true);
    m_giveBackTimer->setInterval(websocketserver_impl::giveBackDelayMs);
    connect(m_giveBackTimer, &QTimer::timeout, this, &WebSocketServer::giveBack);
    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(1000);
    connect(m_pingTimer, &QTimer::timeout, this, &WebSocketServer::checkPings);
    m_faultRecords = std::make_unique<appkit::logger::RecordQuota>(websocketserver_impl::faultRecordsFirstFew,
                                                                   websocketserver_impl::faultRecordInterval);
    m_faultRecords->setCeiling(websocketserver_impl::faultRecordsPerSecond, websocketserver_impl::faultRecordsAtOnce);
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
    {
        const std::lock_guard lock(m_connectionsMutex);
        m_connections.clear();
    }
    m_clients.clear();
    m_handshaking.clear();
    // Every client's socket is a child, also those the table no longer holds.
    for (QWebSocket* socket : findChildren<QWebSocket*>(QString(), Qt::FindDirectChildrenOnly))
    {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    // The accepted connections stay its children (their WebSockets delete them): it goes after them.
    delete m_listener;
    m_listener = nullptr;
    m_listeningPort = 0;
    // The sockets' output was released just now; the timer goes with this object on another thread, stopped here.
    m_giveBackTimer->stop();
    m_pingTimer->stop();
    m_roomOrder.clear();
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
        APPKIT_LOG(SeverityLevel::ERROR) << "Websocket server listen failed with "
                                           << static_cast<int>(QAbstractSocket::SocketAddressNotAvailableError)
                                           << " (" << error << ")";
        return error;
    }
    if (!m_listener->listen(address, static_cast<quint16>(m_port)))
    {
        const QString error =
            m_listener->errorString().isEmpty() ? QStringLiteral("Listen failed") : m_listener->errorString();
        // As the HTTP server says it: the address, the port and the system's own reason; an ERROR, since a service
        // without its push server does not run.
        const QString failure = QStringLiteral("Can't listen host: %1 port: %2%3")
                                    .arg(m_host)
                                    .arg(m_port)
                                    .arg(websocketserver_impl::systemReason(m_listener->serverError(), error));
        APPKIT_LOG(SeverityLevel::ERROR) << "Websocket server listen failed with "
                                           << static_cast<int>(m_listener->serverError()) << " (" << error
                                           << "): " << failure;
        return error;
    }
    // Qt's queue of connections waiting to be accepted holds 50: a crowd that reconnects at once would fill it, and
    // the system would drop the next client's connection (which costs it a second for its retry). Listening again
    // on a listening socket only changes the length of its queue.
    ::listen(static_cast<int>(m_listener->socketDescriptor()), SOMAXCONN);
    const std::optional<qint64> allowed = websocketserver_impl::clientsTheOpenFileLimitAllows();
    m_maxClients = m_bounds.maxClients;
    if (allowed && *allowed < m_maxClients)
    {
        m_maxClients = static_cast<int>(std::max<qint64>(*allowed, 1));
        APPKIT_LOG(SeverityLevel::WARNING) << "Websocket server holds at most " << m_maxClients
                                           << " clients, a quarter of the open file limit, instead of "
                                           << m_bounds.maxClients;
    }
    m_listeningPort = m_listener->serverPort();
    APPKIT_LOG(SeverityLevel::INFO) << "Websocket server listening on: " << m_host << ":" << m_listener->serverPort();
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketServer::saveConnection,
            Qt::UniqueConnection);
    m_pingTimer->start();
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

void WebSocketServer::acceptConnection(qintptr descriptor)
{
    const int fd = static_cast<int>(descriptor);
    const QString address = websocketserver_impl::peerAddressOf(fd);
    if (address.isEmpty())
    {
        ::close(fd);
        return;
    }
    const char* refusal = nullptr;
    if (m_heldPerAddress.value(address) >= m_bounds.maxClientsPerAddress)
    {
        refusal = "its address holds all the clients it may";
    }
    else if (m_held >= m_maxClients && !makeRoomFor(address))
    {
        refusal = "the server holds all the clients it may";
    }
    if (refusal != nullptr)
    {
        // Refused on its bare descriptor: a crowd that reconnects at once costs a few system calls a
        // connection, so that the next client's connection waits little behind it in the accept queue.
        const QByteArray& answer = websocketserver_impl::refusedAnswer;
        ::send(fd, answer.constData(), static_cast<std::size_t>(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        warnRefused(address, refusal);
        return;
    }
    auto* tcp = new QTcpSocket(m_listener);
    if (!tcp->setSocketDescriptor(descriptor))
    {
        delete tcp;
        ::close(fd);
        return;
    }
    auto peer = std::make_shared<Peer>();
    peer->tcp = tcp;
    peer->address = address;
    peer->id = peerIdOf(tcp->peerAddress(), tcp->peerPort());
    peer->counted = true;
    peer->accepted = ++m_accepted;
    peer->addressKey = strings::toUtf8(address);
    peer->lastLife = std::chrono::steady_clock::now();
    ++m_held;
    ++m_heldPerAddress[address];
    m_handshaking.insert(peer->id, peer);
    placeInOrder(peer);
    tcp->setReadBufferSize(readBufferBytes);
    // The client's frames are read here, not by its WebSocket (see saveConnection).
    connect(tcp, &QTcpSocket::readyRead, this, [this, peer] { readFrames(*peer); });
    connect(tcp, &QAbstractSocket::disconnected, this, [this, peer] { release(*peer); });
    connect(tcp, &QObject::destroyed, this, [this, peer] {
        release(*peer);
        peer->tcp = nullptr;
    });
    // The WebSocket server keeps its handshake deadline only for the connections it accepts itself.
    QTimer::singleShot(m_server->handshakeTimeout(), tcp, [peer] {
        if (peer->socket == nullptr)
        {
            peer->tcp->abort();
        }
    });
    // The WebSocket server owns it from here, and the client's WebSocket after the handshake.
    m_server->handleConnection(tcp);
}

bool WebSocketServer::makeRoomFor(const QString& address)
{
    const auto holds = static_cast<std::size_t>(m_heldPerAddress.value(address));
    const std::size_t addresses = static_cast<std::size_t>(m_heldPerAddress.size()) + (holds == 0 ? 1 : 0);
    if (!mayTakeRoom(holds, static_cast<std::size_t>(m_maxClients), addresses))
    {
        return false;
    }
    const std::optional<std::shared_ptr<Peer>> chosen =
        m_roomOrder.victimFor(strings::toUtf8(address), holds, [this](const std::string& other) {
            return static_cast<std::size_t>(m_heldPerAddress.value(QString::fromStdString(other)));
        });
    if (!chosen)
    {
        return false;
    }
    const std::shared_ptr<Peer> victim = *chosen;
    warnRefused(victim->address, "room made for an address under its share");
    forget(*victim);
    victim->closing = true;
    if (victim->socket != nullptr)
    {
        victim->socket->abort();
    }
    else if (victim->tcp != nullptr)
    {
        victim->tcp->abort();
    }
    // Its place is free now, whenever the sockets tell of their end.
    release(*victim);
    return true;
}

void WebSocketServer::placeInOrder(const std::shared_ptr<Peer>& peer)
{
    if (peer->placed)
    {
        m_roomOrder.remove(peer->place, peer->addressKey);
        peer->placed = false;
    }
    if (!peer->counted)
    {
        return;
    }
    RoomPlace place;
    place.kind = peer->live ? RoomPlace::Kind::Reading : RoomPlace::Kind::Idle;
    place.since = peer->lastLife;
    place.id = peer->accepted;
    peer->place = place;
    peer->placed = true;
    m_roomOrder.add(place, peer->addressKey, peer);
}

void WebSocketServer::ping(Peer& peer)
{
    QByteArray payload(4, Qt::Uninitialized);
    const quint32 random = QRandomGenerator::global()->generate();
    std::memcpy(payload.data(), &random, sizeof(random));
    const QByteArray frame = websocketserver_impl::controlFrame(websocketserver_impl::pingOpcode, payload);
    if (!takesMore(peer, frame.size()))
    {
        return;
    }
    peer.tcp->write(frame);
    peer.tcp->flush();
    peer.pingPayload = payload;
    peer.pingSent = std::chrono::steady_clock::now();
    account(peer);
}

void WebSocketServer::checkPings()
{
    const auto now = std::chrono::steady_clock::now();
    // A copy: a ping may drop a client that left its output unread.
    const QList<std::shared_ptr<Peer>> peers = m_clients.values();
    for (const std::shared_ptr<Peer>& peer : peers)
    {
        if (!takesOutput(*peer))
        {
            continue;
        }
        if (!peer->pingPayload.isEmpty())
        {
            if (peer->live && now - peer->pingSent >= websocketserver_impl::pongWait)
            {
                // Idle from its last answer on.
                peer->live = false;
                placeInOrder(peer);
            }
        }
        else if (now - peer->lastLife >= websocketserver_impl::pingInterval)
        {
            ping(*peer);
        }
    }
}

void WebSocketServer::warnRefused(const QString& address, const char* reason)
{
    ++m_refusedSinceWarning;
    const auto now = std::chrono::steady_clock::now();
    if (m_lastRefusalWarning && now - *m_lastRefusalWarning < websocketserver_impl::refusalWarningInterval)
    {
        return;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "Websocket client refused, " << reason << ": " << address << " ("
                                       << m_refusedSinceWarning << " refused since the last warning; at most "
                                       << m_maxClients << " clients, " << m_bounds.maxClientsPerAddress
                                       << " per address)";
    m_lastRefusalWarning = now;
    m_refusedSinceWarning = 0;
}

void WebSocketServer::release(Peer& peer)
{
    forget(peer);
    if (peer.placed)
    {
        m_roomOrder.remove(peer.place, peer.addressKey);
        peer.placed = false;
    }
    if (!peer.counted)
    {
        return;
    }
    peer.counted = false;
    --m_held;
    const auto found = m_heldPerAddress.find(peer.address);
    if (found != m_heldPerAddress.end() && --found.value() <= 0)
    {
        m_heldPerAddress.erase(found);
    }
    if (peer.socket == nullptr)
    {
        m_handshaking.remove(peer.id);
    }
}

void WebSocketServer::readFrames(Peer& peer)
{
    using Event = websocketserver_impl::ClientFrames::Event;
    peer.readQueued = false;
    // Before the handshake the WebSocket server reads; after a close nothing more is.
    if (peer.socket == nullptr || peer.closing)
    {
        return;
    }
    QWebSocket* socket = peer.socket;
    if (!takesMore(peer, 0))
    {
        return;
    }
    const QByteArray data = peer.tcp->read(readSliceBytes);
    const auto closeClient = [this, &peer, socket](QWebSocketProtocol::CloseCode code, const QString& reason) {
        const bool open = takesOutput(peer);
        peer.closing = true;
        if (open)
        {
            socket->close(code, reason);
            account(peer);
        }
        if (socket->state() != QAbstractSocket::UnconnectedState)
        {
            QTimer::singleShot(websocketserver_impl::closeTime, socket, [socket] { socket->abort(); });
        }
    };
    int offset = 0;
    while (offset < data.size())
    {
        const Event event = peer.frames.take(data, offset, maxIncomingBytes, maxMessageFrames);
        if (event == Event::Ping)
        {
            const QByteArray pong =
                websocketserver_impl::controlFrame(websocketserver_impl::pongOpcode, peer.frames.controlPayload());
            if (!takesMore(peer, pong.size()))
            {
                return;
            }
            peer.tcp->write(pong);
            account(peer);
            if (!takesOutput(peer))
            {
                return;
            }
        }
        else if (event == Event::Pong)
        {
            if (!peer.pingPayload.isEmpty() && peer.frames.controlPayload() == peer.pingPayload)
            {
                // It read everything sent before its ping.
                peer.pingPayload.clear();
                peer.lastLife = std::chrono::steady_clock::now();
                peer.live = true;
                const std::shared_ptr<Peer> held = m_clients.value(socket);
                if (held)
                {
                    placeInOrder(held);
                }
            }
        }
        else if (event == Event::Close)
        {
            closeClient(QWebSocketProtocol::CloseCodeNormal, QString());
            return;
        }
        else if (event != Event::None)
        {
            logFault(peer, peer.frames.fault());
            const QWebSocketProtocol::CloseCode code =
                event == Event::TooMuchData   ? QWebSocketProtocol::CloseCodeTooMuchData
                : event == Event::InvalidText ? QWebSocketProtocol::CloseCodeWrongDatatype
                                              : QWebSocketProtocol::CloseCodeProtocolError;
            closeClient(code, QString::fromLatin1(peer.frames.fault()));
            return;
        }
    }
    // The rest of what it sent is read in a later turn, after what the other clients sent and the messages queued
    // meanwhile.
    if (!peer.readQueued && peer.tcp != nullptr && peer.tcp->bytesAvailable() > 0)
    {
        const std::shared_ptr<Peer> held = m_clients.value(socket);
        if (held)
        {
            peer.readQueued = true;
            QMetaObject::invokeMethod(peer.tcp, [this, held] { readFrames(*held); }, Qt::QueuedConnection);
        }
    }
}

void WebSocketServer::logFault(const Peer& peer, const char* fault)
{
    logClientRecord(*m_faultRecords, SeverityLevel::INFO, std::string("Websocket client closed for ") + fault,
                    strings::toUtf8(peer.address),
                    std::string("Websocket client closed for ") + fault + ": " + strings::toUtf8(peer.id));
}

bool WebSocketServer::takesOutput(const Peer& peer)
{
    return peer.socket != nullptr && peer.tcp != nullptr && !peer.closing
           && peer.tcp->state() == QAbstractSocket::ConnectedState && peer.tcp->isOpen();
}

bool WebSocketServer::takesMore(Peer& peer, qint64 adding)
{
    if (!takesOutput(peer))
    {
        return false;
    }
    qint64 unread = peer.tcp->bytesToWrite();
    if (unread + adding > m_bounds.maxUnreadBytes)
    {
        // What the system takes now is not left unread; the flush may also find the connection gone. Only near
        // the bound, so that a flood of pings costs no write for each pong.
        peer.tcp->flush();
        account(peer);
        if (!takesOutput(peer))
        {
            return false;
        }
        unread = peer.tcp->bytesToWrite();
    }
    if (unread + adding <= m_bounds.maxUnreadBytes)
    {
        return true;
    }
    // A crowd of clients that read nothing can be dropped at will: through the quota, as the faults.
    logClientRecord(*m_faultRecords, SeverityLevel::WARNING, "Websocket client dropped for output not read",
                    strings::toUtf8(peer.address),
                    "Websocket client dropped, " + std::to_string(unread)
                        + " bytes sent and not read: " + strings::toUtf8(peer.id));
    // Its output goes with it; the table loses it through disconnected.
    forget(peer);
    peer.closing = true;
    peer.socket->abort();
    return false;
}

void WebSocketServer::account(Peer& peer)
{
    if (!peer.accounted || peer.tcp == nullptr)
    {
        return;
    }
    const qint64 now = peer.tcp->bytesToWrite();
    m_queued += now - peer.queued;
    peer.queued = now;
    if (m_queued > m_bounds.maxQueuedBytes)
    {
        cutTheLargest();
    }
}

void WebSocketServer::forget(Peer& peer)
{
    if (!peer.accounted)
    {
        return;
    }
    peer.accounted = false;
    m_queued -= peer.queued;
    giveBackLater(peer.queued);
    peer.queued = 0;
}

void WebSocketServer::cutTheLargest()
{
    while (m_queued > m_bounds.maxQueuedBytes)
    {
        Peer* largest = nullptr;
        for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        {
            Peer& candidate = *it.value();
            if (candidate.accounted && (largest == nullptr || candidate.queued > largest->queued))
            {
                largest = &candidate;
            }
        }
        if (largest == nullptr || largest->queued <= 0)
        {
            return;
        }
        ++m_cutSinceWarning;
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastCutWarning || now - *m_lastCutWarning >= websocketserver_impl::refusalWarningInterval)
        {
            APPKIT_LOG(SeverityLevel::WARNING)
                << "Websocket client cut, it holds the most of the " << m_queued
                << " bytes all clients leave unread (at most " << m_bounds.maxQueuedBytes
                << "): " << largest->id << " with " << largest->queued << " bytes (" << m_cutSinceWarning
                << " cut since the last warning)";
            m_lastCutWarning = now;
            m_cutSinceWarning = 0;
        }
        forget(*largest);
        largest->closing = true;
        // Its output goes with it; the table loses it through disconnected.
        largest->socket->abort();
    }
}

void WebSocketServer::giveBackLater(qint64 releasedBytes)
{
    m_releasedSinceGiveBack += releasedBytes;
    if (m_bounds.giveBackAfterBytes > 0 && m_releasedSinceGiveBack >= m_bounds.giveBackAfterBytes
        && m_giveBackTimer != nullptr && !m_giveBackTimer->isActive())
    {
        m_giveBackTimer->start();
    }
}

void WebSocketServer::giveBack()
{
    // The output queues' buffers were freed, but the allocator keeps free memory for the process unless told; off
    // this thread, which would wait for it.
    appkit::MemoryGiveBack::process().ask(std::chrono::milliseconds(0), [released = m_releasedSinceGiveBack](bool) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Websocket server gave free memory back to the system after " << released
                                         << " bytes of client output were released";
    });
    m_releasedSinceGiveBack = 0;
}

bool WebSocketServer::fitsTheBound(qint64 messageBytes, const QString& clients)
{
    // The message itself, its frame headers aside: a message as large as the feed takes still goes.
    if (messageBytes <= m_bounds.maxUnreadBytes)
    {
        return true;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "Websocket message of " << messageBytes << " bytes skipped for " << clients
                                       << ": above the " << m_bounds.maxUnreadBytes
                                       << " bytes a client may leave unread";
    return false;
}

void WebSocketServer::saveConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection())
    {
        socket->setParent(this);
        const PeerId id = peerIdOf(*socket);
        const std::shared_ptr<Peer> peer = m_handshaking.take(id);
        if (!peer)
        {
            // Not accepted here (it cannot be): not served either.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Its WebSocket would take unmasked frames: the client's frames are read by readFrames alone, and the
        // WebSocket only sends.
        QObject::disconnect(peer->tcp, &QIODevice::readyRead, socket, nullptr);
        socket->setMaxAllowedIncomingFrameSize(maxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(maxIncomingBytes);
        peer->socket = socket;
        peer->accounted = true;
        connect(peer->tcp, &QIODevice::bytesWritten, this, [this, peer] { account(*peer); });
        // Any client can come and go at will: at a bounded rate per address, as the faults.
        logClientRecord(*m_faultRecords, SeverityLevel::INFO, "Websocket client connected", strings::toUtf8(peer->address),
                        "Websocket client connected from: " + strings::toUtf8(id));
        connect(socket, &QWebSocket::disconnected, this, &WebSocketServer::removeSocket);
        {
            const std::lock_guard lock(m_connectionsMutex);
            m_connections.emplace(id, socket);
        }
        m_clients.insert(socket, peer);
        // Idle until it answers the ping that asks whether it reads.
        peer->lastLife = std::chrono::steady_clock::now();
        placeInOrder(peer);
        ping(*peer);
        emit clientConnected(id);
        // What came with the handshake is read now, before the read the WebSocket has queued for it finds it.
        readFrames(*peer);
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
    QString address;
    const auto found = m_clients.find(socket);
    if (found != m_clients.end())
    {
        id = found.value()->id;
        address = found.value()->address;
        m_clients.erase(found);
        const std::lock_guard lock(m_connectionsMutex);
        const auto entry = m_connections.find(id);
        if (entry != m_connections.end() && entry->second == socket)
        {
            m_connections.erase(entry);
        }
    }
    if (id.isEmpty())
    {
        id = peerIdOf(*socket);
        address = socket->peerAddress().toString();
    }
    logClientRecord(*m_faultRecords, SeverityLevel::INFO, "Websocket client disconnected", strings::toUtf8(address),
                    "Websocket client disconnected: " + strings::toUtf8(id));
    socket->disconnect(this);
    socket->deleteLater();
    emit clientDisconnected(id);
}

void WebSocketServer::dropConnections()
{
    m_clients.clear();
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
                              Q_ARG(QString, id), Q_ARG(QJsonObject, object));
}

void WebSocketServer::sendObject(QJsonObject object)
{
    if (m_clients.isEmpty())
    {
        return;
    }
    const QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!fitsTheBound(message.size(), QStringLiteral("%1 clients").arg(m_clients.size())))
    {
        return;
    }
    // A copy: a client dropped or cut while sending leaves the table at once (its socket is deleted later).
    const QList<std::shared_ptr<Peer>> peers = m_clients.values();
    for (const std::shared_ptr<Peer>& peer : peers)
    {
        sendTo(*peer, message);
    }
}

void WebSocketServer::sendObject(QWebSocket* socket, QString id, QJsonObject object)
{
    // The client may have gone (and its socket been deleted) since the message was queued, and a new client's
    // socket may have been made at the same address meanwhile: only the client of that id gets it.
    const auto found = m_clients.constFind(socket);
    if (found == m_clients.constEnd() || found.value()->id != id)
    {
        return;
    }
    const std::shared_ptr<Peer> peer = found.value();
    const QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (fitsTheBound(message.size(), peer->id))
    {
        sendTo(*peer, message);
    }
}

void WebSocketServer::sendTo(Peer& peer, const QByteArray& message)
{
    if (!takesMore(peer, message.size()))
    {
        return;
    }
    peer.socket->sendBinaryMessage(message);
    // Into the system's buffer at once, so that a client that reads holds little here.
    peer.tcp->flush();
    account(peer);
}

} // namespace http
