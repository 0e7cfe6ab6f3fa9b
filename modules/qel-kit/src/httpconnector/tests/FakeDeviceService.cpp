/*
 * Plays a device for tests: an HTTP API that gives prepared answers and records what it was asked,
 * and a WebSocket feed. The HTTP side runs on its own threads and shares answers, requests and
 * flags with the test under m_mutex, with m_changed announcing changes. The feed side has no lock
 * and lives on the thread of the Qt event loop, which must run for it to move. Feed clients
 * connect to a TCP relay in front of the WebSocket server, so a test can silence, slow down or cut
 * a connection below the WebSocket protocol.
 */
#include "FakeDeviceService.h"

#include "httpconnector/Httplib.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>


#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace fake_device_service {

namespace {

// A held answer never waits longer than this, so that a broken test cannot hang the fake.
constexpr auto heldLimit = std::chrono::seconds(10);

} // namespace

// Runs the calling thread's events while it waits, so sockets living there make progress. The
// condition is tested before the deadline, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // A pass gets 20 ms or the time left, whichever is less, so a steady flow of events does
        // not put off the next look at the condition.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::min<qint64>(deadline.remainingTime(), 20)));
    }
    return true;
}

// One feed client: its socket towards the fake's WebSocket server, and whether it is silenced.
struct FakeDeviceService::Relay
{
    // client is the accepted connection, server the fake's own one to m_feed. Both are children of
    // the service and are deleted through deleteLater, not by the Relay.
    QTcpSocket* client = nullptr;
    QTcpSocket* server = nullptr;
    // Client bytes that came before the server connection was up, such as the start of the
    // handshake; written once it is.
    QByteArray pending;
    // The server's bytes while the feed is paced, forwarded up to pacedFrom.
    QByteArray paced;
    // Index of the first byte in paced not yet forwarded: with 100 bytes and pacedFrom 30, bytes
    // 30 to 99 still wait.
    int pacedFrom = 0;
    // Bytes are still read but thrown away in both directions, while both sockets stay open.
    bool silenced = false;
};

FakeDeviceService::FakeDeviceService()
    : FakeDeviceService(QStringLiteral("127.0.0.1"), 0, 0)
{
}

// A port of 0 takes any free one. A port that cannot be bound ends in std::runtime_error, which
// fakesOnAddresses relies on to try another pair.
FakeDeviceService::FakeDeviceService(const QString& address, int httpPort, int feedPort)
    : m_http(std::make_unique<httplib::Server>())
    , m_address(address)
    , m_feed(new QWebSocketServer(QStringLiteral("fake device"), QWebSocketServer::NonSecureMode, this))
    , m_relayServer(new QTcpServer(this))
    , m_paceTimer(new QTimer(this))
{
    m_paceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_paceTimer, &QTimer::timeout, this, &FakeDeviceService::forwardPaced);
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        const std::string name = method;
        // One pattern takes every path, so serve() records unknown paths too and answers 404
        // itself. The name is copied because the handler outlives the loop.
        const auto handler = [this, name](const httplib::Request& request, httplib::Response& response) {
            serve(name, request, response);
        };
        if (name == "GET") {
            m_http->Get("/(.*)", handler);
        } else if (name == "POST") {
            m_http->Post("/(.*)", handler);
        } else if (name == "PUT") {
            m_http->Put("/(.*)", handler);
        } else {
            m_http->Delete("/(.*)", handler);
        }
    }
    const std::string host = address.toStdString();
    // bind_to_any_port returns the port or a negative value, bind_to_port only a bool; both are
    // brought to one number, where 0 or less means failure.
    m_httpPort = httpPort == 0 ? m_http->bind_to_any_port(host) : (m_http->bind_to_port(host, httpPort) ? httpPort : 0);
    if (m_httpPort <= 0) {
        throw std::runtime_error("the fake's HTTP API cannot bind");
    }
    m_httpThread = std::thread([this]() { m_http->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the loop would never end.
    while (!m_http->is_running()) {
        std::this_thread::yield();
    }

    // Only the relay connects here, so loopback and any free port will do; feedEndpoint() gives
    // the relay's port instead.
    if (!m_feed->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the fake's feed cannot listen");
    }
    connect(m_feed, &QWebSocketServer::newConnection, this, [this]() {
        while (QWebSocket* socket = m_feed->nextPendingConnection()) {
            socket->setParent(this);
            m_feedSockets.push_back(socket);
            ++m_connectionsSeen;
            // The close code is kept before the socket goes, for feedCloseCodes(). The socket is
            // the sender of this signal, so it is deleted later rather than at once.
            connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
                m_closeCodes.push_back(socket->closeCode());
                m_feedSockets.erase(std::remove(m_feedSockets.begin(), m_feedSockets.end(), socket),
                                    m_feedSockets.end());
                socket->deleteLater();
            });
            emit feedClientConnected();
        }
    });
    connect(m_relayServer, &QTcpServer::newConnection, this, &FakeDeviceService::acceptRelay);
    if (!m_relayServer->listen(QHostAddress(address), static_cast<quint16>(feedPort))) {
        // The destructor does not run when a constructor throws, and destroying a thread that is
        // still joinable ends the program, so it is stopped and joined here.
        m_http->stop();
        m_httpThread.join();
        throw std::runtime_error("the fake's relay cannot listen");
    }
    m_feedPort = m_relayServer->serverPort();
}

// Waiting handlers are let go first: m_stopping ends delays and releaseHeld() ends holds, its
// notify waking both. Otherwise the join could last until their time limits.
FakeDeviceService::~FakeDeviceService()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    releaseHeld();
    m_http->stop();
    m_httpThread.join();
    // Sockets closing during destruction must not call back into a service that is half gone.
    for (const auto& relay : m_relays) {
        relay->client->disconnect(this);
        relay->server->disconnect(this);
    }
}

http::ConnectionSettings FakeDeviceService::httpEndpoint() const
{
    return {m_address, m_httpPort};
}

http::ConnectionSettings FakeDeviceService::feedEndpoint() const
{
    return {m_address, m_feedPort};
}

// The key is the path without "/api/v1/", and with the query string too after
// matchTargetsExactly(). A second call for the same path replaces the first.
void FakeDeviceService::setAnswer(const std::string& path, const Answer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = answer;
}

std::vector<ReceivedRequest> FakeDeviceService::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Blocks without running Qt events, so the feed stands still when this is called on its thread.
// The count is of all requests recorded, not of new ones.
bool FakeDeviceService::waitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this, count]() { return m_requests.size() >= count; });
}

void FakeDeviceService::matchTargetsExactly()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exactTargets = true;
}

// The flag stays set, so later held answers are not held either. It is set under the lock so that
// a handler about to sleep cannot miss the notify.
void FakeDeviceService::releaseHeld()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

// Runs on the HTTP server's threads: records the request, picks the answer, waits if told to, then
// fills the response.
void FakeDeviceService::serve(const std::string& method, const httplib::Request& request, httplib::Response& response)
{
    ReceivedRequest received{method,
                             request.path,
                             {request.params.begin(), request.params.end()},
                             request.body,
                             request.get_header_value("Content-Type"),
                             request.get_header_value("Authorization"),
                             {request.headers.begin(), request.headers.end()},
                             request.target};
    const std::string prefix = "/api/v1/";
    Answer answer{404, "no such method", "text/plain", false, 0, false, false};
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::string& asked = m_exactTargets ? request.target : request.path;
        // "/api/v1/status" is looked up as "status"; a path without the prefix is looked up whole,
        // leading slash included.
        const std::string path = asked.rfind(prefix, 0) == 0 ? asked.substr(prefix.size()) : asked;
        // Recorded before any hold or delay, so waitForRequests() can return while the answer is
        // still held back.
        m_requests.push_back(std::move(received));
        m_changed.notify_all();
        const auto found = m_answers.find(path);
        if (found != m_answers.end()) {
            // Copied before the waits, so a setAnswer() during a hold affects later requests only.
            answer = found->second;
        }
        if (answer.held) {
            // The wait gives up the lock, so other requests and releaseHeld() can go on. A delay,
            // if set, comes on top of the hold.
            m_changed.wait_for(lock, heldLimit, [this]() { return m_released; });
        }
        if (answer.delayMs > 0) {
            // Cut short by the fake's end, like a hold.
            m_changed.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this]() { return m_stopping; });
        }
    }
    response.status = answer.status;
    if (answer.closeConnection) {
        // A body announced and never given: the server drops the connection after the headers.
        response.set_content_provider(
            answer.body.size() + 1, answer.contentType.empty() ? "text/plain" : answer.contentType,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (answer.chunked) {
        // The provider is called after serve() has returned, so the body is kept alive by shared
        // ownership.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        response.set_chunked_content_provider(
            answer.contentType.empty() ? "text/plain" : answer.contentType,
            [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // A body of 150000 bytes goes out as 65536, 65536 and 18928; the next call, at
                // offset 150000, ends it.
                constexpr std::size_t chunk = 64 * 1024;
                return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
            });
        return;
    }
    response.body = answer.body;
    // Unlike the two cases above, an empty content type sets no header here instead of falling
    // back to text/plain.
    if (!answer.contentType.empty()) {
        response.set_header("Content-Type", answer.contentType);
    }
}

// Counts clients whose WebSocket handshake is done, not relays, which exist from the TCP
// connection on.
int FakeDeviceService::feedClients() const
{
    return static_cast<int>(m_feedSockets.size());
}

bool FakeDeviceService::waitForFeedClients(int count, int timeoutMs)
{
    return waitUntil([this, count]() { return feedClients() >= count; }, timeoutMs);
}

// Includes clients that have left, so a reconnection shows as a higher number.
int FakeDeviceService::feedConnectionsSeen() const
{
    return m_connectionsSeen;
}

std::vector<int> FakeDeviceService::feedCloseCodes() const
{
    return m_closeCodes;
}

void FakeDeviceService::sendText(const QString& text)
{
    for (QWebSocket* socket : m_feedSockets) {
        socket->sendTextMessage(text);
    }
}

// Adds up what waits along the way: the WebSocket buffers, bytes a relay has not read or not yet
// sent to its client, and early client bytes. Bytes kept back by pacing are not in the sum.
qint64 FakeDeviceService::feedBytesPending() const
{
    qint64 pending = 0;
    for (const QWebSocket* socket : m_feedSockets) {
        pending += socket->bytesToWrite();
    }
    for (const auto& relay : m_relays) {
        pending += relay->client->bytesToWrite() + relay->server->bytesAvailable() + relay->pending.size();
    }
    return pending;
}

void FakeDeviceService::sendBinary(const QByteArray& bytes)
{
    for (QWebSocket* socket : m_feedSockets) {
        socket->sendBinaryMessage(bytes);
    }
}

// The client sees an open connection that says nothing, and its own frames no longer reach the
// server. Clients that connect later are not affected.
void FakeDeviceService::silenceFeedClients()
{
    for (const auto& relay : m_relays) {
        relay->silenced = true;
    }
}

// Closes by the WebSocket protocol, through the relay; on a silenced relay the close frame is
// dropped like other bytes.
void FakeDeviceService::closeFeedClients()
{
    for (QWebSocket* socket : m_feedSockets) {
        socket->close();
    }
}

// Limits each client's feed: 1000 bytes every 10 ms is about 100000 bytes a second. Zero or less
// ends the pacing.
void FakeDeviceService::paceFeed(int bytesPerTick, std::chrono::milliseconds tick)
{
    m_bytesPerTick = std::max(bytesPerTick, 0);
    if (m_bytesPerTick > 0) {
        m_paceTimer->start(static_cast<int>(tick.count()));
        return;
    }
    m_paceTimer->stop();
    // The backlog goes out now, before newer bytes are forwarded directly; otherwise they would
    // overtake it and break the stream.
    for (const auto& relay : m_relays) {
        relay->client->write(relay->paced.mid(relay->pacedFrom));
        relay->paced.clear();
        relay->pacedFrom = 0;
    }
}

void FakeDeviceService::forwardPaced()
{
    for (const auto& relay : m_relays) {
        if (relay->silenced || relay->pacedFrom >= relay->paced.size()) {
            continue;
        }
        const int count = std::min(m_bytesPerTick, relay->paced.size() - relay->pacedFrom);
        relay->client->write(relay->paced.constData() + relay->pacedFrom, count);
        relay->pacedFrom += count;
        // Moved down only once the forwarded half is the larger: a message of megabytes is not copied a tick.
        if (relay->pacedFrom > relay->paced.size() / 2) {
            relay->paced.remove(0, relay->pacedFrom);
            relay->pacedFrom = 0;
        }
    }
}

// Cuts the connections with no WebSocket close and stops accepting. Signals are disconnected
// first, since abort() emits disconnected at once and dropRelay() would then change m_relays
// during the loop.
void FakeDeviceService::takeFeedDown()
{
    m_relayServer->close();
    for (const auto& relay : m_relays) {
        relay->client->disconnect(this);
        relay->server->disconnect(this);
        relay->client->abort();
        relay->server->abort();
        relay->client->deleteLater();
        relay->server->deleteLater();
    }
    m_relays.clear();
}

// Listens on the same port as before, so clients can reconnect to an unchanged endpoint; false if
// the port cannot be had.
bool FakeDeviceService::bringFeedBack()
{
    return m_relayServer->listen(QHostAddress(m_address), static_cast<quint16>(m_feedPort));
}

void FakeDeviceService::acceptRelay()
{
    while (QTcpSocket* client = m_relayServer->nextPendingConnection()) {
        auto relay = std::make_unique<Relay>();
        // The handlers below keep this plain pointer. It stays valid when the unique_ptr moves,
        // and dropRelay() and takeFeedDown() disconnect them before the Relay is freed.
        Relay* r = relay.get();
        r->client = client;
        r->server = new QTcpSocket(this);
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [r]() {
            // Read even when silenced, so that discarded bytes do not pile up in the socket.
            const QByteArray bytes = r->client->readAll();
            if (r->silenced) {
                return;
            }
            if (r->server->state() == QAbstractSocket::ConnectedState) {
                r->server->write(bytes);
            } else {
                r->pending += bytes;
            }
        });
        connect(r->server, &QTcpSocket::connected, this, [r]() {
            r->server->write(r->pending);
            r->pending.clear();
        });
        connect(r->server, &QTcpSocket::readyRead, this, [this, r]() {
            const QByteArray bytes = r->server->readAll();
            if (r->silenced) {
                return;
            }
            if (m_bytesPerTick > 0) {
                r->paced += bytes;
            } else {
                r->client->write(bytes);
            }
        });
        connect(client, &QTcpSocket::disconnected, this, [this, r]() { dropRelay(r); });
        connect(r->server, &QTcpSocket::disconnected, this, [this, r]() { dropRelay(r); });
        r->server->connectToHost(QHostAddress::LocalHost, m_feed->serverPort());
        m_relays.push_back(std::move(relay));
    }
}

// The end of either socket takes down both. The Relay leaves the list but lives until this
// function returns, and disconnecting the signals keeps the closes below from coming back here.
void FakeDeviceService::dropRelay(Relay* relay)
{
    const auto found = std::find_if(m_relays.begin(), m_relays.end(),
                                    [relay](const std::unique_ptr<Relay>& r) { return r.get() == relay; });
    if (found == m_relays.end()) {
        return;
    }
    const std::unique_ptr<Relay> dropped = std::move(*found);
    m_relays.erase(found);
    dropped->client->disconnect(this);
    dropped->server->disconnect(this);
    // Whatever the relay still holds goes out before the close.
    dropped->client->write(dropped->paced.mid(dropped->pacedFrom));
    dropped->client->disconnectFromHost();
    dropped->server->disconnectFromHost();
    dropped->client->deleteLater();
    dropped->server->deleteLater();
}

std::vector<std::unique_ptr<FakeDeviceService>> fakesOnAddresses(int count)
{
    const auto address = [](int index) { return QStringLiteral("127.0.0.%1").arg(index + 2); };
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::vector<std::unique_ptr<FakeDeviceService>> fakes;
        try {
            fakes.push_back(std::make_unique<FakeDeviceService>(address(0), 0, 0));
            const int httpPort = fakes.front()->httpEndpoint().port;
            const int feedPort = fakes.front()->feedEndpoint().port;
            for (int i = 1; i < count; ++i) {
                fakes.push_back(std::make_unique<FakeDeviceService>(address(i), httpPort, feedPort));
            }
            return fakes;
        } catch (const std::runtime_error&) {
            // A port taken on one of the addresses: another pair.
        }
    }
    return {};
}

} // namespace fake_device_service
