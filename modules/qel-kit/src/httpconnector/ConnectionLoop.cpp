#include "httpconnector/ConnectionLoop.h"

#include "httpconnector/HttpUtils.h"
#include "httpconnector/MemoryStream.h"
#include "httpconnector/OpenFileLimit.h"
#include "httpconnector/RequestReader.h"

#include "log/Logger.h"
#include "qttypes/MemoryGiveBack.h"
#include "qttypes/Strings.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace http {

using appkit::logger::SeverityLevel;

namespace connectionloop_impl {

using Clock = std::chrono::steady_clock;

// Bytes taken from a socket at once.
constexpr std::size_t receiveBytes = 64 * 1024;
// Reads of one connection in a row before the others get their turn.
constexpr int readsInARow = 16;
// Bytes of each body that do not count against the bound of all bodies held, so that the API's small requests
// (logins among them) are never refused for it.
constexpr std::size_t freeBodyBytes = 64 * 1024;
// Bytes written to one connection before the others get their turn.
constexpr std::size_t writeTurnBytes = 256 * 1024;
// Connections admitted past the bound of all connections at once, each for an address under its fair share,
// while the loop makes their room: an eighth of the bound, at least 64 (the bound is a quarter of the open files).
std::size_t roomMadeAtOnce(std::size_t maxConnections)
{
    return std::max<std::size_t>(64, maxConnections / 8);
}
// The system's send buffer of each connection (which it doubles for its bookkeeping): plenty for a viewer on the
// local network.
constexpr std::size_t sendBufferBytes = 256 * 1024;
// Bytes that connections released after which free memory is given back to the system, and how often at most.
constexpr std::size_t giveBackAfterBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds giveBackInterval{500};
// How long a connection refused in the middle of a request is read and dropped before it is closed: closed
// at once with unread bytes, the system would reset it, and the client might lose the answer.
constexpr std::chrono::milliseconds lingerTime{2000};
// A connection holding less is never closed for the total of what connections hold: closing it would free
// next to nothing (an idle kept connection, a small head, a viewer whose file is sent from the disk).
constexpr std::size_t littleHeldBytes = 16 * 1024;
// How long the size of a route's answer made counts as the room that its requests need.
constexpr std::chrono::seconds largestAnswerKept{60};

// The answers of a route that made none larger of late are made without waiting for room in the total (a login,
// get_version, a playlist): a sixteenth of a mebibyte, or a 256th of the bound when that is more.
std::size_t smallAnswerBytes(std::size_t maxHeldBytes)
{
    return std::max<std::size_t>(64 * 1024, maxHeldBytes / 256);
}

// The room of the total that answers made after waiting for it may take: an eighth is left for heads, bodies and
// small answers, so that they are not closed for what the answers hold (the total sheds down to the same mark).
std::size_t answerRoom(std::size_t maxHeldBytes)
{
    return maxHeldBytes - maxHeldBytes / 8;
}
// Bytes of an answer taken after which its client counts as one that reads it: less fits in the receive buffer
// of a client that reads nothing.
constexpr std::uint64_t readingBytes = 64 * 1024;

// What a connection is doing, for the record of its closure.
const char* doing(HttpConnection::Phase phase)
{
    switch (phase)
    {
    case HttpConnection::Phase::Idle:
        return "waiting for its next request";
    case HttpConnection::Phase::Head:
        return "sending its request head";
    case HttpConnection::Phase::Body:
        return "sending its request body";
    case HttpConnection::Phase::Queued:
        return "waiting for a worker";
    case HttpConnection::Phase::Writing:
        return "taking its answer";
    default:
        return "closing";
    }
}

const char* statusText(int status)
{
    switch (status)
    {
    case 401:
        return "Unauthorized";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Bad Request";
    }
}

// Writes what it can without waiting.
void sendNow(socket_t sock, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();)
    {
        const ssize_t written = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return;
        }
        sent += static_cast<std::size_t>(written);
    }
}

// The method and the target as far as the request line came, for the log.
std::pair<std::string, std::string> requestLineStart(const std::string& bytes)
{
    const std::string_view text(bytes);
    const std::string_view line = text.substr(0, std::min(text.find('\n'), strings::maxLoggedTextBytes * 2));
    const std::size_t methodEnd = line.find(' ');
    if (methodEnd == std::string_view::npos)
    {
        return {std::string(line), std::string()};
    }
    const std::string_view target = line.substr(methodEnd + 1);
    return {std::string(line.substr(0, methodEnd)), std::string(target.substr(0, target.find_first_of(" ?\r")))};
}

// Bytes the system holds for the socket that the client has not acknowledged yet.
std::size_t unsentBytes(socket_t sock)
{
    int unsent = 0;
    return ::ioctl(sock, SIOCOUTQ, &unsent) == 0 && unsent > 0 ? static_cast<std::size_t>(unsent) : 0;
}

// How often the progress of an answer is looked at while its socket takes nothing: the system says a socket
// writable only once much of what it holds is taken, so that a client taking bytes slowly shows only there. The
// cut comes at most this long after the answer's time.
std::chrono::milliseconds progressCheck(std::chrono::milliseconds answerTimeout)
{
    return std::max(std::chrono::milliseconds(1), answerTimeout / 5);
}

// Those looks fall on a grid of at most 250 ms, so that one pass over the connections serves all that are due
// together, however many answers are being written.
Clock::time_point onProgressGrid(Clock::time_point at, std::chrono::milliseconds answerTimeout)
{
    const Clock::duration grid = std::min<Clock::duration>(std::chrono::milliseconds(250), progressCheck(answerTimeout));
    const Clock::duration since = at.time_since_epoch();
    return Clock::time_point((since + grid - Clock::duration(1)) / grid * grid);
}

} // namespace connectionloop_impl

HttpServerLimits withDerivedBounds(HttpServerLimits limits)
{
    if (limits.maxConnections == 0)
    {
        // A quarter of the open files, as the push server takes: the database, the recordings, the token cache
        // and the push server keep theirs whatever clients do.
        const std::optional<std::size_t> files = openFileLimit();
        limits.maxConnections = files ? std::max<std::size_t>(16, *files / 4) : 16384;
    }
    if (limits.maxBufferedBodyBytes == 0)
    {
        // An eighth of the machine's memory.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageBytes = ::sysconf(_SC_PAGE_SIZE);
        limits.maxBufferedBodyBytes = pages > 0 && pageBytes > 0
                                          ? static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(pageBytes)
                                          : std::size_t{256} * 1024 * 1024;
    }
    return limits;
}

ConnectionLoop::ConnectionLoop()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_scratch(connectionloop_impl::receiveBytes)
{
    if (m_wake < 0 || m_epoll < 0)
    {
        throw std::runtime_error("HttpServer: no event descriptors for its connections");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    setLimits(m_limits);
}

ConnectionLoop::~ConnectionLoop()
{
    stopServing();
    ::close(m_epoll);
    ::close(m_wake);
}

void ConnectionLoop::setLimits(const HttpServerLimits& limits)
{
    m_limits = limits;
    m_addresses.setBound(limits.maxConnectionsPerAddress);
    // What the library announces in its "Keep-Alive" header.
    const auto keepAliveSeconds = std::chrono::ceil<std::chrono::seconds>(limits.keepAliveTimeout).count();
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(keepAliveSeconds)));
    set_keep_alive_max_count(limits.maxRequestsPerConnection);
    set_payload_max_length(limits.maxBodyBytes);
    // The library's queue only hands accepted connections to the connection loop.
    new_task_queue = [] { return new httplib::ThreadPool(1); };
}

const HttpServerLimits& ConnectionLoop::limits() const
{
    return m_limits;
}

void ConnectionLoop::setBodyReadCheck(BodyReadCheck check)
{
    m_bodyRead = std::move(check);
}

void ConnectionLoop::setHeadCheck(HeadCheck check)
{
    m_headCheck = std::move(check);
}

void ConnectionLoop::setAnswerRouteCheck(AnswerRouteCheck check)
{
    m_answerRoute = std::move(check);
}

void ConnectionLoop::lengthenAcceptQueue()
{
    if (svr_sock_ != INVALID_SOCKET)
    {
        // Listening again on a listening socket only changes the length of its queue.
        ::listen(svr_sock_, SOMAXCONN);
        // The address table's warnings go through the quota of this server's records, by its port.
        std::string local;
        int port = 0;
        localAddressOf(svr_sock_, local, port);
        m_addresses.setServerPort(port);
    }
}

void ConnectionLoop::startServing()
{
    if (m_serving)
    {
        return;
    }
    m_serving = true;
    m_limits = withDerivedBounds(m_limits);
    m_shares.setBounds(m_limits.workers, m_limits.keptWorkers, m_limits.maxBusyPerAddress);
    m_loop = std::thread(&ConnectionLoop::run, this);
    m_workers.start(m_limits.workers);
}

void ConnectionLoop::stopServing()
{
    if (!m_serving)
    {
        return;
    }
    m_serving = false;
    {
        const std::lock_guard lock(m_handMutex);
        m_loopStopped = true;
    }
    wake();
    m_loop.join();
    m_workers.stop();
}

void ConnectionLoop::vouchForRequest()
{
    if (MemoryStream* stream = MemoryStream::current())
    {
        stream->vouch();
    }
}

void ConnectionLoop::closeAfterAnswer()
{
    if (MemoryStream* stream = MemoryStream::current())
    {
        stream->closeAfterAnswer = true;
    }
}

void ConnectionLoop::sendAfterHead(AnswerPieces pieces)
{
    if (MemoryStream* stream = MemoryStream::current())
    {
        stream->sendAfter(std::move(pieces));
    }
}

bool ConnectionLoop::readPastRequestBound()
{
    return MemoryStream::current() != nullptr && MemoryStream::current()->readPast();
}

const httplib::Headers* ConnectionLoop::headersAsSent()
{
    return MemoryStream::current() != nullptr ? &MemoryStream::current()->headers() : nullptr;
}

bool ConnectionLoop::process_and_close_socket(socket_t sock)
{
    using namespace connectionloop_impl;
    auto connection = std::make_shared<HttpConnection>();
    connection->socket = sock;
    connection->since = Clock::now();
    connection->deadline = connection->since + m_limits.headTimeout;
    peerAddressOf(sock, connection->ip, connection->port);
    if (svr_sock_ == INVALID_SOCKET || !m_addresses.admit(connection->ip))
    {
        ::close(sock);
        return false;
    }
    const Admission admission = admitTotal(connection->ip);
    if (admission == Admission::Refused)
    {
        m_addresses.release(connection->ip);
        ::close(sock);
        return false;
    }
    connection->makeRoom = admission == Admission::MakeRoom;
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // The system would let each connection's unread answer grow to megabytes of its memory: a thousand readers
    // that take nothing put it under memory pressure, and then it drops the connections of everyone else.
    const int sendBytes = static_cast<int>(sendBufferBytes);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof(sendBytes));
    {
        const std::lock_guard lock(m_handMutex);
        if (!m_loopStopped)
        {
            m_handed.push_back(std::move(connection));
        }
    }
    if (connection)
    {
        if (connection->makeRoom)
        {
            --m_makingRoom;
        }
        ::close(sock);
        releasePlace(connection->ip);
        return false;
    }
    wake();
    return true;
}

ConnectionLoop::Admission ConnectionLoop::admitTotal(const std::string& address)
{
    if (m_open.fetch_add(1) < m_limits.maxConnections)
    {
        return Admission::Admitted;
    }
    // Past the bound only by the connections whose room the loop is about to make.
    if (m_makingRoom.fetch_add(1) < connectionloop_impl::roomMadeAtOnce(m_limits.maxConnections)
        && m_addresses.mayTakeRoom(address, m_limits.maxConnections))
    {
        return Admission::MakeRoom;
    }
    --m_makingRoom;
    --m_open;
    countClosed();
    return Admission::Refused;
}

void ConnectionLoop::countClosed()
{
    using namespace connectionloop_impl;
    const std::lock_guard lock(m_refusedMutex);
    ++m_refusedConnections;
    const Clock::time_point now = Clock::now();
    if (m_refusedWarned == Clock::time_point{} || now - m_refusedWarned >= std::chrono::seconds(60))
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "Http server: " << m_limits.maxConnections
                                           << " connections open, further ones are closed (" << m_refusedConnections
                                           << " since the last report)";
        m_refusedWarned = now;
        m_refusedConnections = 0;
    }
}

void ConnectionLoop::makeRoomFor(const ConnectionPtr& connection)
{
    --m_makingRoom;
    // Its own connection is counted already.
    const std::size_t holds = m_addresses.holds(connection->ip);
    const std::optional<ConnectionPtr> victim = m_roomOrder.victimFor(
        connection->ip, holds > 0 ? holds - 1 : 0, [this](const std::string& address) { return m_addresses.holds(address); });
    countClosed();
    if (!victim)
    {
        ::shutdown(connection->socket, SHUT_RDWR);
        ::close(connection->socket);
        releasePlace(connection->ip);
        return;
    }
    closeConnection(*victim);
    m_connections[connection->socket] = connection;
    enter(connection, Phase::Idle);
    // What the client sent with its connection is read now: while idle it could lose its place to the next one.
    readFrom(connection);
}

void ConnectionLoop::rank(const ConnectionPtr& connection)
{
    HttpConnection& c = *connection;
    unrank(c);
    if (c.phase == Phase::Busy)
    {
        return;
    }
    RoomPlace place;
    place.vouched = c.vouched;
    place.id = static_cast<std::uint64_t>(c.socket);
    place.since = c.since;
    switch (c.phase)
    {
    case Phase::Queued:
        place.kind = RoomPlace::Kind::Waiting;
        break;
    case Phase::Writing:
    {
        const std::uint64_t unacknowledged = c.written - c.acknowledged;
        const std::uint64_t taken = c.answerSent > unacknowledged ? c.answerSent - unacknowledged : 0;
        if (taken > connectionloop_impl::readingBytes)
        {
            place.kind = RoomPlace::Kind::Reading;
            place.unread = c.answerBytes > taken ? c.answerBytes - taken : 0;
        }
        else
        {
            // Idle since its client last took a byte of it.
            place.since = c.progressed;
        }
        break;
    }
    default:
        break;
    }
    c.rank = place;
    c.ranked = true;
    m_roomOrder.add(place, c.ip, connection);
    if (sheddable(c))
    {
        m_holders[c.vouched ? 1 : 0].emplace(std::make_pair(c.heldBytes, c.socket), connection);
        c.holderKey = c.heldBytes;
        c.holderVouched = c.vouched;
        c.holding = true;
    }
}

void ConnectionLoop::unrank(HttpConnection& connection)
{
    if (connection.ranked)
    {
        m_roomOrder.remove(connection.rank, connection.ip);
        connection.ranked = false;
    }
    if (connection.holding)
    {
        m_holders[connection.holderVouched ? 1 : 0].erase(std::make_pair(connection.holderKey, connection.socket));
        connection.holding = false;
    }
}

void ConnectionLoop::releasePlace(const std::string& address)
{
    m_addresses.release(address);
    --m_open;
}

void ConnectionLoop::wake()
{
    const eventfd_t one = 1;
    ::write(m_wake, &one, sizeof(one));
}

void ConnectionLoop::run()
{
    using namespace connectionloop_impl;
    std::vector<epoll_event> events(256);
    std::chrono::milliseconds untilGiveBack{1000};
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextDeadline - now).count();
        const long long longest = std::min<long long>(1000, untilGiveBack.count());
        const int timeout = static_cast<int>(m_connections.empty() ? longest : std::clamp<long long>(left, 0, longest));
        const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < ready; ++i)
        {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_wake)
            {
                eventfd_t count = 0;
                ::eventfd_read(m_wake, &count);
                continue;
            }
            const auto found = m_connections.find(fd);
            if (found != m_connections.end())
            {
                // A copy: closing the connection takes it out of the table.
                const ConnectionPtr connection = found->second;
                if (connection->phase == Phase::Writing)
                {
                    writeTo(connection);
                }
                else if (isRead(connection->phase))
                {
                    readFrom(connection);
                }
            }
        }
        std::vector<ConnectionPtr> handed;
        bool stopped = false;
        {
            const std::lock_guard lock(m_handMutex);
            handed.swap(m_handed);
            stopped = m_loopStopped;
        }
        if (stopped)
        {
            for (const auto& connection : handed)
            {
                if (connection->makeRoom && connection->phase == Phase::Idle)
                {
                    --m_makingRoom;
                }
                sendAtStop(*connection);
                connection->phase = Phase::Lingering;
                m_connections[connection->socket] = connection;
            }
            break;
        }
        for (const auto& connection : handed)
        {
            watch(connection);
        }
        shed();
        letInWaitingForRoom();
        if (Clock::now() >= m_nextDeadline)
        {
            checkDeadlines();
        }
        untilGiveBack = giveBackMemory();
    }
    refuseWaiting();
    // Those on a worker are closed there.
    for (const auto& [fd, connection] : m_connections)
    {
        if (connection->phase != Phase::Busy)
        {
            ::close(fd);
            releasePlace(connection->ip);
        }
    }
    m_connections.clear();
    m_roomOrder.clear();
    m_holders[0].clear();
    m_holders[1].clear();
    m_roomWaits.clear();
}

bool ConnectionLoop::isRead(Phase phase)
{
    // A queued request is complete: what its client sends after it (its half-close among it) waits until it is
    // answered.
    return phase == Phase::Idle || phase == Phase::Head || phase == Phase::Body || phase == Phase::Lingering;
}

void ConnectionLoop::enter(const ConnectionPtr& connection, Phase phase)
{
    using namespace connectionloop_impl;
    const Clock::time_point now = Clock::now();
    HttpConnection& c = *connection;
    const Phase from = c.phase;
    c.phase = phase;
    switch (phase)
    {
    case Phase::Idle:
        // The first request's head counts from the connection's start.
        if (c.answered > 0)
        {
            c.deadline = now + m_limits.keepAliveTimeout;
        }
        waitFor(c, EPOLLIN | EPOLLRDHUP);
        break;
    case Phase::Head:
        c.vouched = false;
        if (from == Phase::Idle && c.answered > 0)
        {
            c.deadline = now + m_limits.headTimeout;
        }
        break;
    case Phase::Body:
        c.deadline = now + m_limits.bodyTimeout;
        break;
    case Phase::Queued:
    case Phase::Busy:
        c.since = now;
        waitFor(c, 0);
        rank(connection);
        return;
    case Phase::Writing:
        c.progressed = now;
        c.deadline = onProgressGrid(now + progressCheck(m_limits.answerTimeout), m_limits.answerTimeout);
        waitFor(c, EPOLLOUT);
        break;
    case Phase::Lingering:
        releaseBody(c);
        ::shutdown(c.socket, SHUT_WR);
        c.buffer.clear();
        c.buffer.shrink_to_fit();
        c.output.clear();
        c.reader.reset();
        account(c);
        c.deadline = now + lingerTime;
        waitFor(c, EPOLLIN | EPOLLRDHUP);
        break;
    }
    rank(connection);
    m_nextDeadline = std::min(m_nextDeadline, c.deadline);
}

// A new connection, or one back from its worker with the answer to write.
void ConnectionLoop::watch(const ConnectionPtr& connection)
{
    if (connection->phase == Phase::Busy)
    {
        workDone(connection->ip);
        releaseBody(*connection);
        answerMade(*connection);
        if (connection->cutOff)
        {
            closeConnection(connection);
            return;
        }
        account(*connection);
        connection->answerBytes = 0;
        connection->answerSent = 0;
        for (const AnswerPiece& piece : connection->output)
        {
            connection->answerBytes += piece.size();
        }
        enter(connection, Phase::Writing);
        writeTo(connection);
        return;
    }
    if (connection->makeRoom)
    {
        makeRoomFor(connection);
        return;
    }
    m_connections[connection->socket] = connection;
    enter(connection, Phase::Idle);
    readFrom(connection);
}

// Its answer is out: it waits for its next request, or ends.
void ConnectionLoop::answered(const ConnectionPtr& connection)
{
    const bool last = connection->answered >= m_limits.maxRequestsPerConnection;
    account(*connection);
    if (connection->closeAfter || connection->ended || last)
    {
        // Closed at once with bytes unread, the connection would be reset, and the client might lose the
        // answers it has not read yet.
        pollfd readable{connection->socket, POLLIN, 0};
        if (connection->closeAfter || !connection->buffer.empty() || ::poll(&readable, 1, 0) == 1)
        {
            linger(connection);
        }
        else
        {
            closeConnection(connection);
        }
        return;
    }
    enter(connection, Phase::Idle);
    if (!connection->buffer.empty())
    {
        // Sent behind the last request.
        advance(connection);
    }
}

void ConnectionLoop::waitFor(HttpConnection& connection, std::uint32_t events)
{
    if (events == 0)
    {
        if (connection.watched)
        {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.socket, nullptr);
        }
        connection.watched = false;
        connection.events = 0;
        return;
    }
    if (connection.watched && connection.events == events)
    {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.socket;
    ::epoll_ctl(m_epoll, connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.socket, &event);
    connection.watched = true;
    connection.events = events;
}

// Writes what the socket takes of the answer, from memory or from its file, a bounded turn at a time; each
// step that moves bytes puts the deadline off again, so a client that keeps reading gets the whole answer.
void ConnectionLoop::writeTo(const ConnectionPtr& connection)
{
    using namespace connectionloop_impl;
    std::size_t turn = 0;
    while (!connection->output.empty())
    {
        if (turn >= writeTurnBytes)
        {
            // The socket still takes bytes: the next wait says so at once, after the others had their turn.
            account(*connection);
            rank(connection);
            return;
        }
        const AnswerPiece& piece = connection->output.front();
        const std::uint64_t left = piece.size() - connection->outputSent;
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, writeTurnBytes - turn));
        ssize_t sent = 0;
        if (piece.file)
        {
            auto at = static_cast<off_t>(piece.offset + connection->outputSent);
            sent = ::sendfile(connection->socket, piece.file->fd(), &at, step);
            if (sent == 0)
            {
                // The file got shorter than its answer says: the answer cannot be ended.
                closeConnection(connection);
                return;
            }
        }
        else
        {
            sent = ::send(connection->socket, piece.bytes.data() + connection->outputSent, step,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            account(*connection);
            rank(connection);
            return;
        }
        if (sent < 0)
        {
            // Gone.
            closeConnection(connection);
            return;
        }
        turn += static_cast<std::size_t>(sent);
        connection->written += static_cast<std::uint64_t>(sent);
        lookAtProgress(*connection, Clock::now());
        connection->outputSent += static_cast<std::uint64_t>(sent);
        connection->answerSent += static_cast<std::uint64_t>(sent);
        if (connection->outputSent == piece.size())
        {
            connection->output.pop_front();
            connection->outputSent = 0;
        }
    }
    answered(connection);
}

// Bytes the system took into the socket's queue are no progress (it takes a growing queue's worth without the
// client taking any): only those the client acknowledged are.
bool ConnectionLoop::lookAtProgress(HttpConnection& connection, std::chrono::steady_clock::time_point now)
{
    using namespace connectionloop_impl;
    const std::uint64_t unsent = unsentBytes(connection.socket);
    const std::uint64_t acknowledged = connection.written > unsent ? connection.written - unsent : 0;
    const bool progressed = acknowledged > connection.acknowledged;
    if (progressed)
    {
        connection.acknowledged = acknowledged;
        connection.progressed = now;
    }
    connection.deadline = onProgressGrid(std::min(connection.progressed + m_limits.answerTimeout,
                                                  now + progressCheck(m_limits.answerTimeout)),
                                         m_limits.answerTimeout);
    return progressed;
}

void ConnectionLoop::readFrom(const ConnectionPtr& connection)
{
    for (int i = 0; i < connectionloop_impl::readsInARow && isRead(connection->phase); ++i)
    {
        const ssize_t received = ::recv(connection->socket, m_scratch.data(), m_scratch.size(), 0);
        if (received < 0 && errno == EINTR)
        {
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return;
        }
        if (received <= 0)
        {
            // Gone, with or without a part of a request: there is no one to answer.
            closeConnection(connection);
            return;
        }
        if (connection->phase == Phase::Lingering)
        {
            continue;
        }
        connection->buffer.append(m_scratch.data(), static_cast<std::size_t>(received));
        advance(connection);
        // Handed to a worker, the connection is the worker's alone until it comes back.
        if (m_connections.count(connection->socket) == 0 || connection->phase == Phase::Busy)
        {
            return;
        }
        account(*connection);
        shed();
        if (m_connections.count(connection->socket) == 0)
        {
            return;
        }
    }
}

void ConnectionLoop::advance(const ConnectionPtr& connection)
{
    using namespace connectionloop_impl;
    using State = RequestReader::State;
    RequestReader& reader = connection->reader;
    if (connection->phase == Phase::Idle)
    {
        enter(connection, Phase::Head);
    }
    if (connection->dropBytes > 0)
    {
        if (dropBody(*connection))
        {
            handOver(connection);
        }
        return;
    }
    RequestVerdict refused = reader.advance(connection->buffer, m_limits);
    if (!refused && reader.state() == State::HeadRead)
    {
        const BodyUse use = !reader.hasBody() ? BodyUse::Leave
                            : m_bodyRead      ? m_bodyRead(reader.method(), reader.target())
                                              : BodyUse::Read;
        if (use == BodyUse::Drop && !reader.chunked())
        {
            // Its handler answers without it: what comes of it is dropped, and the connection goes on after it.
            reader.leaveBody();
            connection->dropBytes = reader.declaredLength();
            enter(connection, Phase::Body);
            if (reader.expectsContinue() && connection->buffer.size() == reader.headBytes())
            {
                sendNow(connection->socket, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (dropBody(*connection))
            {
                handOver(connection);
            }
            return;
        }
        if (use == BodyUse::Read && m_headCheck && (reader.chunked() || reader.declaredLength() > freeBodyBytes))
        {
            // A body of more than its first bytes is read only for a caller whose head lets it in.
            if (const std::optional<HeadRefusal> refusal = m_headCheck(reader.method(), reader.target(), reader.headers(connection->buffer)))
            {
                refuse(connection, refusal->status, refusal->reason.c_str());
                return;
            }
            connection->vouched = true;
            rank(connection);
        }
        if (use != BodyUse::Leave)
        {
            // A chunked body that would be dropped is read too (its end is not known otherwise), within the
            // bounds of what connections hold; its handler never sees it.
            reader.readBody();
            enter(connection, Phase::Body);
            if (reader.expectsContinue() && connection->buffer.size() == reader.headBytes())
            {
                sendNow(connection->socket, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            refused = reader.advance(connection->buffer, m_limits);
        }
        else
        {
            // Left unread, so nothing after it on this connection can be read.
            connection->closeAfter = reader.hasBody();
            reader.leaveBody();
        }
    }
    if (!refused && connection->phase == Phase::Body && !holdBody(*connection))
    {
        refused = RequestVerdict{503, "Too many request bodies held"};
    }
    if (refused)
    {
        refuse(connection, refused.status, refused.reason);
        return;
    }
    if (reader.state() == State::Complete)
    {
        handOver(connection);
    }
}

bool ConnectionLoop::dropBody(HttpConnection& connection)
{
    const std::size_t start = connection.reader.headBytes();
    const std::size_t arrived = connection.buffer.size() > start ? connection.buffer.size() - start : 0;
    const std::size_t dropped = std::min(arrived, connection.dropBytes);
    connection.buffer.erase(start, dropped);
    connection.dropBytes -= dropped;
    return connection.dropBytes == 0;
}

bool ConnectionLoop::holdBody(HttpConnection& connection)
{
    const std::size_t start = connection.reader.headBytes() + connectionloop_impl::freeBodyBytes;
    const std::size_t held = connection.buffer.size() > start ? connection.buffer.size() - start : 0;
    if (held > connection.heldBodyBytes && m_bufferedBodyBytes + (held - connection.heldBodyBytes) > m_limits.maxBufferedBodyBytes)
    {
        return false;
    }
    m_bufferedBodyBytes = m_bufferedBodyBytes + held - connection.heldBodyBytes;
    connection.heldBodyBytes = held;
    return true;
}

void ConnectionLoop::releaseBody(HttpConnection& connection)
{
    m_bufferedBodyBytes -= connection.heldBodyBytes;
    connection.heldBodyBytes = 0;
}

void ConnectionLoop::account(HttpConnection& connection)
{
    std::size_t held = connection.buffer.capacity();
    if (connection.reader.state() != RequestReader::State::Head)
    {
        // The fields of a head read are held once more, parsed.
        held += connection.reader.headBytes();
    }
    for (const AnswerPiece& piece : connection.output)
    {
        held += piece.file ? 0 : piece.bytes.capacity();
    }
    setHeld(connection, held);
}

void ConnectionLoop::setHeld(HttpConnection& connection, std::size_t held)
{
    if (held < connection.heldBytes)
    {
        m_releasedBytes += connection.heldBytes - held;
    }
    m_heldBytes = m_heldBytes + held - connection.heldBytes;
    connection.heldBytes = held;
    if (connection.ranked && (connection.holding != sheddable(connection) || (connection.holding && connection.holderKey != held)))
    {
        const auto found = m_connections.find(connection.socket);
        if (found != m_connections.end() && found->second.get() == &connection)
        {
            rank(found->second);
        }
    }
}

bool ConnectionLoop::sheddable(const HttpConnection& connection) const
{
    // An answer to a client with a valid token that takes it is bounded by making it only when the total has
    // room (roomNeeded), not by cutting it; one the client stops taking is cut at its deadline.
    return connection.phase != Phase::Busy && connection.phase != Phase::Lingering
           && connection.heldBytes >= connectionloop_impl::littleHeldBytes
           && !(connection.vouched && connection.phase == Phase::Writing);
}

void ConnectionLoop::shed()
{
    if (m_heldBytes <= m_limits.maxHeldBytes)
    {
        return;
    }
    // Down to an eighth below the bound, so that a crowd of connections near it is not looked over on every read.
    const std::size_t target = m_limits.maxHeldBytes - m_limits.maxHeldBytes / 8;
    const std::size_t excess = m_heldBytes - target;
    // As many of the largest holders as bring the total there, those without a valid token before the others.
    std::vector<ConnectionPtr> closed;
    std::size_t freed = 0;
    for (const auto& holders : m_holders)
    {
        for (auto holder = holders.rbegin(); holder != holders.rend() && freed < excess; ++holder)
        {
            closed.push_back(holder->second);
            freed += holder->second->heldBytes;
        }
    }
    for (const ConnectionPtr& connection : closed)
    {
        if (m_heldBytes <= target)
        {
            break;
        }
        if (m_connections.count(connection->socket) != 0 && sheddable(*connection))
        {
            closeForMemory(connection);
        }
    }
}

void ConnectionLoop::closeForMemory(const ConnectionPtr& connection)
{
    const std::string record = "Connection of " + connection->ip + " closed, connections hold too much: it held "
                               + std::to_string(connection->heldBytes) + " bytes, "
                               + connectionloop_impl::doing(connection->phase);
    if (connection->phase == Phase::Head || connection->phase == Phase::Body)
    {
        refuse(connection, 503, "Too many request bodies held", record);
        return;
    }
    const bool answering = connection->phase == Phase::Writing || connection->phase == Phase::Queued;
    auto [method, path] = connectionloop_impl::requestLineStart(connection->buffer);
    if (answering)
    {
        const std::size_t space = connection->answering.find(' ');
        method = connection->answering.substr(0, space);
        path = space == std::string::npos ? std::string() : connection->answering.substr(space + 1);
    }
    std::string local;
    int port = 0;
    localAddressOf(connection->socket, local, port);
    logRefusedRequest(method, path, 503, record, std::string(), connection->ip, port, "Connection closed for memory");
    closeConnection(connection);
}

std::size_t ConnectionLoop::roomForAnswer() const
{
    // Until answers were made, an eighth of the total: a burst of requests is made a few at a time.
    return std::max({m_largestAnswer, m_largestAnswerBefore, m_limits.maxHeldBytes / 8});
}

std::size_t ConnectionLoop::roomNeeded(const HttpConnection& connection) const
{
    using namespace connectionloop_impl;
    const auto sizes = m_answerSizes.find(connection.answerKey);
    if (sizes == m_answerSizes.end())
    {
        // A route that made no answer yet: its first request tells the size of its answers. One that writes them
        // as text writes large ones: each of its requests takes twice the room of the largest answer of late
        // (see below) until then. Another's first request is made at once; while it is made, the others take as
        // much room as the largest answer of late.
        if (connection.answerAsText)
        {
            return std::min(2 * roomForAnswer(), answerRoom(m_limits.maxHeldBytes));
        }
        return m_probing.count(connection.answerKey) != 0 ? roomForAnswer() : 0;
    }
    const std::size_t expected = sizes->second.expected(Clock::now(), largestAnswerKept);
    if (expected <= smallAnswerBytes(m_limits.maxHeldBytes))
    {
        return 0;
    }
    // Twice the answer while it is made: a handler that builds a large text by appending holds as much again
    // meanwhile (the buffer it outgrew). An answer larger than all the room is made when the total holds no other.
    return std::min(2 * expected, answerRoom(m_limits.maxHeldBytes));
}

bool ConnectionLoop::hasRoomFor(std::size_t bytes) const
{
    const std::size_t room = connectionloop_impl::answerRoom(m_limits.maxHeldBytes);
    return bytes <= room && m_heldBytes + m_reservedBytes <= room - bytes;
}

void ConnectionLoop::reserve(HttpConnection& connection, std::size_t bytes)
{
    connection.reservedBytes = bytes;
    m_reservedBytes += bytes;
    connection.probing = m_answerSizes.count(connection.answerKey) == 0 && m_probing.insert(connection.answerKey).second;
}

void ConnectionLoop::letInWaitingForRoom()
{
    if (m_smallAgain)
    {
        // Routes that answered small for the first time: their requests never wait behind large ones.
        m_smallAgain = false;
        const std::vector<ConnectionPtr> small = m_roomWaits.takeWhere(
            [this](const ConnectionPtr& waiting) { return waitsForRoom(*waiting) && roomNeeded(*waiting) == 0; });
        for (const ConnectionPtr& connection : small)
        {
            connection->waitingForRoom = false;
            takeWorker(connection);
        }
    }
    // By turns of the addresses, each in its order: the one whose turn it is waits for room for its answer before
    // any other is let in, so that smaller answers never keep a larger one waiting for good.
    while (const ConnectionPtr* next = m_roomWaits.front())
    {
        const std::size_t needed = roomNeeded(**next);
        if (needed > 0 && !hasRoomFor(needed))
        {
            return;
        }
        const ConnectionPtr connection = m_roomWaits.takeFront();
        connection->waitingForRoom = false;
        reserve(*connection, needed);
        takeWorker(connection);
    }
}

bool ConnectionLoop::waitsForRoom(const HttpConnection& connection) const
{
    return connection.waitingForRoom && connection.phase == Phase::Queued && m_connections.count(connection.socket) != 0;
}

void ConnectionLoop::answerMade(HttpConnection& connection)
{
    using namespace connectionloop_impl;
    m_reservedBytes -= std::min(m_reservedBytes, connection.reservedBytes);
    connection.reservedBytes = 0;
    if (connection.probing)
    {
        m_probing.erase(connection.answerKey);
        connection.probing = false;
    }
    std::size_t made = 0;
    for (const AnswerPiece& piece : connection.output)
    {
        made += piece.file ? 0 : piece.bytes.capacity();
    }
    const Clock::time_point now = Clock::now();
    if (now - m_largestAnswerSince >= largestAnswerKept)
    {
        m_largestAnswerBefore = m_largestAnswer;
        m_largestAnswer = 0;
        m_largestAnswerSince = now;
    }
    m_largestAnswer = std::max(m_largestAnswer, made);
    if (connection.cutOff)
    {
        return;
    }
    AnswerSizes& sizes = m_answerSizes[connection.answerKey];
    const bool wasSmall = sizes.known && sizes.expected(now, largestAnswerKept) <= smallAnswerBytes(m_limits.maxHeldBytes);
    sizes.add(made, now, largestAnswerKept);
    if (!wasSmall && sizes.expected(now, largestAnswerKept) <= smallAnswerBytes(m_limits.maxHeldBytes))
    {
        m_smallAgain = m_roomWaits.size() > 0;
    }
}

std::size_t ConnectionLoop::AnswerSizes::expected(Clock::time_point now, Clock::duration window) const
{
    const Clock::duration age = now - since;
    const std::size_t recent = age < window ? std::max(largest, largestBefore) : age < 2 * window ? largest : 0;
    return recent > 0 ? recent : last;
}

void ConnectionLoop::AnswerSizes::add(std::size_t bytes, Clock::time_point now, Clock::duration window)
{
    if (!known || now - since >= window)
    {
        largestBefore = known && now - since < 2 * window ? largest : 0;
        largest = 0;
        since = now;
    }
    known = true;
    largest = std::max(largest, bytes);
    last = bytes;
}

std::chrono::milliseconds ConnectionLoop::giveBackMemory()
{
    using namespace connectionloop_impl;
    if (m_releasedBytes < giveBackAfterBytes)
    {
        return std::chrono::milliseconds(1000);
    }
    const Clock::time_point now = Clock::now();
    if (now - m_lastGiveBack < giveBackInterval)
    {
        return std::chrono::ceil<std::chrono::milliseconds>(m_lastGiveBack + giveBackInterval - now);
    }
    // The buffers were freed, but the allocator keeps free memory for the process unless told; the workers'
    // arenas are trimmed too. On a thread of its own: the loop would wait tens of milliseconds for it.
    appkit::MemoryGiveBack::process().ask();
    m_lastGiveBack = now;
    m_releasedBytes = 0;
    return std::chrono::milliseconds(1000);
}

void ConnectionLoop::refuse(const ConnectionPtr& connection, int status, const char* reason, const std::string& record,
                            const std::string& fields)
{
    using namespace connectionloop_impl;
    const auto [method, path] = requestLineStart(connection->buffer);
    std::string local;
    int port = 0;
    localAddressOf(connection->socket, local, port);
    if (record.empty())
    {
        logRefusedRequest(method, path, status, reason, std::string(), connection->ip, port);
    }
    else
    {
        // Counted under the answer's text, which holds nothing of the client's.
        logRefusedRequest(method, path, status, record, std::string(), connection->ip, port, reason);
    }
    const std::string text(reason);
    sendNow(connection->socket, "HTTP/1.1 " + std::to_string(status) + " " + statusText(status)
                                    + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size())
                                    + "\r\nX-Content-Type-Options: nosniff\r\n" + fields + "Connection: close\r\n\r\n"
                                    + text);
    linger(connection);
}

// Ends sending, then reads and drops what the client still sends, for a while, so that the answer reaches it.
void ConnectionLoop::linger(const ConnectionPtr& connection)
{
    m_connections[connection->socket] = connection;
    enter(connection, Phase::Lingering);
}

void ConnectionLoop::closeConnection(const ConnectionPtr& connection)
{
    // Taken out of its address's queue when its turn comes.
    connection->phase = Phase::Lingering;
    releaseBody(*connection);
    connection->buffer.clear();
    connection->buffer.shrink_to_fit();
    connection->output.clear();
    connection->reader.reset();
    // Whatever it held goes with it.
    unrank(*connection);
    setHeld(*connection, 0);
    m_connections.erase(connection->socket);
    waitFor(*connection, 0);
    ::shutdown(connection->socket, SHUT_RDWR);
    ::close(connection->socket);
    releasePlace(connection->ip);
}

void ConnectionLoop::handOver(const ConnectionPtr& connection)
{
    const auto [method, path] = connectionloop_impl::requestLineStart(connection->buffer);
    connection->answering = method + " " + path;
    AnswerRoute route = m_answerRoute ? m_answerRoute(method, path) : AnswerRoute();
    connection->answerKey = std::move(route.key);
    connection->answerAsText = route.writtenAsText;
    const std::size_t needed = roomNeeded(*connection);
    if (needed > 0 && (m_roomWaits.size() > 0 || !hasRoomFor(needed)))
    {
        // Its answer takes its room from the total before it is made; it waits for it by the turns of the addresses.
        connection->waitingForRoom = true;
        enter(connection, Phase::Queued);
        connection->deadline = connection->since + m_limits.answerTimeout;
        m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
        m_roomWaits.push(connection->ip, connection);
        return;
    }
    reserve(*connection, needed);
    takeWorker(connection);
}

void ConnectionLoop::takeWorker(const ConnectionPtr& connection)
{
    if (!m_shares.admit(connection->ip, connection))
    {
        // Its address has its share of the workers, or the others have theirs: the request waits, complete, in
        // its connection, which is not read meanwhile.
        enter(connection, Phase::Queued);
        return;
    }
    post(connection);
}

void ConnectionLoop::post(const ConnectionPtr& connection)
{
    enter(connection, Phase::Busy);
    m_workers.post([this, connection] {
        serve(connection);
        giveBack(connection);
    });
}

// A worker is done with a request of the address: the requests waiting that its place lets in take workers.
void ConnectionLoop::workDone(const std::string& address)
{
    for (const ConnectionPtr& next : m_shares.done(address))
    {
        post(next);
    }
}

void ConnectionLoop::refuseWaiting()
{
    const std::string reason = "The service is stopping";
    std::vector<ConnectionPtr> waiting = m_shares.takeWaiting();
    for (ConnectionPtr& connection :
         m_roomWaits.takeWhere([this](const ConnectionPtr& one) { return waitsForRoom(*one); }))
    {
        waiting.push_back(std::move(connection));
    }
    for (const ConnectionPtr& connection : waiting)
    {
        const auto [method, path] = connectionloop_impl::requestLineStart(connection->buffer);
        std::string local;
        int port = 0;
        localAddressOf(connection->socket, local, port);
        logRefusedRequest(method, path, 503, reason, std::string(), connection->ip, port);
        connectionloop_impl::sendNow(connection->socket,
                                     "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: "
                                         + std::to_string(reason.size())
                                         + "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + reason);
    }
}

void ConnectionLoop::checkDeadlines()
{
    using namespace connectionloop_impl;
    const Clock::time_point now = Clock::now();
    m_nextDeadline = Clock::time_point::max();
    std::vector<ConnectionPtr> late;
    for (const auto& [fd, connection] : m_connections)
    {
        if (connection->phase == Phase::Busy || (connection->phase == Phase::Queued && !connection->waitingForRoom))
        {
            continue;
        }
        if (connection->deadline <= now)
        {
            late.push_back(connection);
        }
        else
        {
            m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
        }
    }
    for (const auto& connection : late)
    {
        if (m_connections.count(connection->socket) == 0)
        {
            continue;
        }
        if (connection->phase == Phase::Writing)
        {
            // The system tells the socket writable only once much of what it holds is taken; what the client
            // acknowledged since the last look says whether it took bytes.
            const bool progressed = lookAtProgress(*connection, now);
            if (now < connection->progressed + m_limits.answerTimeout)
            {
                m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
                if (progressed)
                {
                    writeTo(connection);
                }
                continue;
            }
        }
        switch (connection->phase)
        {
        case Phase::Queued:
        {
            // Its answer found no room in time: the client hears when to ask again rather than waiting on.
            connection->waitingForRoom = false;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_limits.answerTimeout).count();
            refuse(connection, 503, "Too many answers held", std::string(),
                   "Retry-After: " + std::to_string(std::max<long long>(1, seconds)) + "\r\n");
            break;
        }
        case Phase::Head:
            refuse(connection, 408, "Request head not complete in time");
            break;
        case Phase::Body:
            refuse(connection, 408, "Request body not complete in time");
            break;
        case Phase::Writing:
        {
            // So that an operator sees why a viewer stopped.
            const std::size_t space = connection->answering.find(' ');
            std::string local;
            int port = 0;
            localAddressOf(connection->socket, local, port);
            logRefusedRequest(connection->answering.substr(0, space), connection->answering.substr(space + 1), 408,
                              "Answer cut off, the client took none of it in time", std::string(), connection->ip,
                              port);
            closeConnection(connection);
            break;
        }
        default:
            closeConnection(connection);
            break;
        }
    }
}

void ConnectionLoop::serve(const ConnectionPtr& connection)
{
    const bool last = connection->answered + 1 >= m_limits.maxRequestsPerConnection;
    bool closed = false;
    bool made = false;
    bool closeAfter = false;
    {
        MemoryStream request(*connection);
        const MemoryStream::Serving current(request);
        made = process_request(request, last, closed, nullptr);
        closeAfter = request.closeAfterAnswer;
        request.takeAnswer(connection->output);
    }
    ++connection->answered;
    connection->buffer.erase(0, connection->reader.end());
    connection->reader.reset();
    connection->cutOff = !made && connection->output.empty();
    connection->closeAfter = connection->closeAfter || closeAfter;
    connection->ended = closed;
    if (connection->buffer.capacity() > connectionloop_impl::receiveBytes)
    {
        connection->buffer.shrink_to_fit();
    }
}

// At the stop the loop writes no more: what the socket takes at once of an answer made is sent.
void ConnectionLoop::sendAtStop(HttpConnection& connection)
{
    for (const AnswerPiece& piece : connection.output)
    {
        if (piece.file)
        {
            break;
        }
        connectionloop_impl::sendNow(connection.socket, piece.bytes.substr(static_cast<std::size_t>(connection.outputSent)));
        connection.outputSent = 0;
    }
    connection.output.clear();
}

void ConnectionLoop::giveBack(const ConnectionPtr& connection)
{
    {
        const std::lock_guard lock(m_handMutex);
        if (!m_loopStopped)
        {
            m_handed.push_back(connection);
            connection->watched = false;
        }
        else
        {
            sendAtStop(*connection);
            ::shutdown(connection->socket, SHUT_RDWR);
            ::close(connection->socket);
            releasePlace(connection->ip);
            return;
        }
    }
    wake();
}

} // namespace http
