#include "httpconnector/BoundedServer.h"

#include "httpconnector/HttpUtils.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace http {

using appkit::logger::SeverityLevel;

namespace boundedserver_impl {

using Clock = std::chrono::steady_clock;

// Bytes taken from a socket at once.
constexpr std::size_t receiveBytes = 4096;
// What the chunk lines of a chunked body may add to its data; a body sent in chunks of some hundred bytes or
// more stays well within it.
constexpr std::size_t chunkFramingBytes = 1024 * 1024;
// How long a connection refused in the middle of a request is read and dropped before it is closed: closed
// at once with unread bytes, the system would reset it, and the client might lose the answer.
constexpr std::chrono::milliseconds lingerTime{2000};
// One warning a minute for each address that holds all its connections; the refusals between are DEBUG.
constexpr std::chrono::seconds addressWarningInterval{60};

enum class Wait
{
    Ready,
    TimedOut,
    Stopped,
    Failed,
};

enum class Head
{
    Complete,
    Closed,
    Idle,
    Late,
    RequestLineTooLong,
    HeaderLineTooLong,
    TooLarge,
};

std::chrono::milliseconds durationOf(time_t seconds, time_t microseconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds) * 1000 + microseconds / 1000);
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    const auto size =
        static_cast<socklen_t>(address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof(host), service, sizeof(service),
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0)
    {
        ip = host;
        port = std::atoi(service);
    }
}

void peerOf(socket_t sock, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    {
        addressOf(address, ip, port);
    }
}

void localOf(socket_t sock, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    {
        addressOf(address, ip, port);
    }
}

const char* statusText(int status)
{
    switch (status)
    {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Bad Request";
    }
}

// One client connection as the library's stream: bytes already taken from the socket come first, every wait
// has a deadline and ends when the server stops, and the library may read no more than the current request's
// budget.
class ClientConnection final : public httplib::Stream
{
public:
    ClientConnection(socket_t sock, int wake, std::string ip, int port, std::chrono::milliseconds readTimeout,
                     std::chrono::milliseconds writeTimeout)
        : m_socket(sock)
        , m_wake(wake)
        , m_ip(std::move(ip))
        , m_port(port)
        , m_readTimeout(readTimeout)
        , m_writeTimeout(writeTimeout)
    {
    }

    bool is_readable() const override
    {
        return m_at < m_pending.size() || waitFor(POLLIN, Clock::now() + m_readTimeout) == Wait::Ready;
    }

    bool is_writable() const override
    {
        // An answer is written whole also while the server stops.
        return waitFor(POLLOUT, Clock::now() + m_writeTimeout, false) == Wait::Ready;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
        {
            return 0;
        }
        if (m_budget == 0)
        {
            m_readPastBound = true;
            return -1;
        }
        size = std::min(size, m_budget);
        if (m_at == m_pending.size())
        {
            m_pending.clear();
            m_at = 0;
            if (waitFor(POLLIN, Clock::now() + m_readTimeout) != Wait::Ready)
            {
                return -1;
            }
            if (size >= receiveBytes)
            {
                const ssize_t received = receive(ptr, size);
                if (received > 0)
                {
                    m_budget -= static_cast<std::size_t>(received);
                }
                return received;
            }
            char buffer[receiveBytes];
            const ssize_t received = receive(buffer, sizeof(buffer));
            if (received <= 0)
            {
                return received;
            }
            m_pending.assign(buffer, static_cast<std::size_t>(received));
        }
        const std::size_t taken = std::min(size, m_pending.size() - m_at);
        std::memcpy(ptr, m_pending.data() + m_at, taken);
        m_at += taken;
        m_budget -= taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
        {
            return -1;
        }
        for (;;)
        {
            const ssize_t sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
            {
                continue;
            }
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_ip;
        port = m_port;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        localOf(m_socket, ip, port);
    }

    socket_t socket() const override
    {
        return m_socket;
    }

    // Waits for a whole request head within the bounds, reading as little past a bound as a read takes. The
    // wait for its first byte ends at the idle deadline; the whole head must be there by the head deadline,
    // or, without one, within the head time-out from its first byte.
    Head readHead(Clock::time_point idleDeadline, std::optional<Clock::time_point> headDeadline,
                  const HttpServerLimits& limits)
    {
        m_pending.erase(0, m_at);
        m_at = 0;
        m_headBytes = 0;
        if (!m_pending.empty() && !headDeadline)
        {
            headDeadline = Clock::now() + limits.headTimeout;
        }
        std::size_t scanned = 0;
        std::size_t lineStart = 0;
        bool requestLine = true;
        for (;;)
        {
            while (scanned < m_pending.size())
            {
                const auto* end = static_cast<const char*>(
                    std::memchr(m_pending.data() + scanned, '\n', m_pending.size() - scanned));
                if (end == nullptr)
                {
                    scanned = m_pending.size();
                    break;
                }
                const std::size_t lineEnd = static_cast<std::size_t>(end - m_pending.data()) + 1;
                const std::size_t lineBytes = lineEnd - lineStart;
                if (lineBytes > limits.maxLineBytes)
                {
                    return requestLine ? Head::RequestLineTooLong : Head::HeaderLineTooLong;
                }
                if (lineEnd > limits.maxHeadBytes)
                {
                    return Head::TooLarge;
                }
                const bool blank = lineBytes == 2 && m_pending[lineStart] == '\r';
                // The library ends the head at the first blank line, as here. A request line that is blank or
                // does not end with CR LF it refuses at once, reading no further.
                const bool refused = requestLine && (blank || lineBytes < 2 || m_pending[lineEnd - 2] != '\r');
                if (blank || refused)
                {
                    m_headBytes = lineEnd;
                    return Head::Complete;
                }
                requestLine = false;
                lineStart = lineEnd;
                scanned = lineEnd;
            }
            if (m_pending.size() - lineStart > limits.maxLineBytes)
            {
                return requestLine ? Head::RequestLineTooLong : Head::HeaderLineTooLong;
            }
            if (m_pending.size() > limits.maxHeadBytes)
            {
                return Head::TooLarge;
            }
            const Wait wait = waitFor(POLLIN, m_pending.empty() ? idleDeadline : *headDeadline);
            if (wait == Wait::TimedOut)
            {
                return m_pending.empty() ? Head::Idle : Head::Late;
            }
            if (wait != Wait::Ready)
            {
                return Head::Closed;
            }
            char buffer[receiveBytes];
            const ssize_t received = receive(buffer, sizeof(buffer));
            if (received <= 0)
            {
                return Head::Closed;
            }
            m_pending.append(buffer, static_cast<std::size_t>(received));
            if (!headDeadline)
            {
                headDeadline = Clock::now() + limits.headTimeout;
            }
        }
    }

    // The library may read the head just read and at most this many bytes after it.
    void beginRequest(std::size_t bytesAfterHead)
    {
        m_budget = m_headBytes + bytesAfterHead;
        m_readPastBound = false;
        closeAfterAnswer = false;
    }

    bool readPastBound() const
    {
        return m_readPastBound;
    }

    // Whether the client sent what the server has not read.
    bool hasUnreadInput() const
    {
        pollfd readable{m_socket, POLLIN, 0};
        return m_at < m_pending.size() || ::poll(&readable, 1, 0) == 1;
    }

    // The method and the target as far as the request line came, for the log.
    std::pair<std::string, std::string> requestLineStart() const
    {
        const std::string_view text(m_pending.data() + m_at, m_pending.size() - m_at);
        const std::string_view line = text.substr(0, std::min(text.find('\n'), strings::maxLoggedTextBytes * 2));
        const std::size_t methodEnd = line.find(' ');
        if (methodEnd == std::string_view::npos)
        {
            return {std::string(line), std::string()};
        }
        const std::string_view target = line.substr(methodEnd + 1);
        return {std::string(line.substr(0, methodEnd)), std::string(target.substr(0, target.find_first_of(" ?\r")))};
    }

    // Writes a whole answer of the server's own; the connection closes after it.
    void answer(int status, const std::string& text)
    {
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status)
                                   + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size())
                                   + "\r\nConnection: close\r\n\r\n" + text;
        for (std::size_t sent = 0; sent < answer.size();)
        {
            const ssize_t written = write(answer.data() + sent, answer.size() - sent);
            if (written <= 0)
            {
                return;
            }
            sent += static_cast<std::size_t>(written);
        }
    }

    // Ends sending, then reads and drops what the client still sends, for a while, so that the answer reaches it.
    void linger()
    {
        ::shutdown(m_socket, SHUT_WR);
        const Clock::time_point deadline = Clock::now() + lingerTime;
        char buffer[receiveBytes];
        while (waitFor(POLLIN, deadline) == Wait::Ready && receive(buffer, sizeof(buffer)) > 0)
        {
        }
    }

    bool closeAfterAnswer = false;

private:
    Wait waitFor(short events, Clock::time_point deadline, bool untilStopped = true) const
    {
        pollfd fds[2] = {{m_socket, events, 0}, {m_wake, POLLIN, 0}};
        const nfds_t count = untilStopped ? 2 : 1;
        for (;;)
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                return Wait::Failed;
            }
            if (untilStopped && (fds[1].revents & POLLIN) != 0)
            {
                return Wait::Stopped;
            }
            if (fds[0].revents != 0)
            {
                // Readable, writable, closed or failed: the next read or write tells which.
                return Wait::Ready;
            }
            if (Clock::now() >= deadline)
            {
                return Wait::TimedOut;
            }
        }
    }

    ssize_t receive(char* into, std::size_t size) const
    {
        for (;;)
        {
            const ssize_t received = ::recv(m_socket, into, size, 0);
            if (received < 0 && errno == EINTR)
            {
                continue;
            }
            return received;
        }
    }

    socket_t m_socket;
    int m_wake;
    std::string m_ip;
    int m_port;
    std::chrono::milliseconds m_readTimeout;
    std::chrono::milliseconds m_writeTimeout;
    // Bytes taken from the socket; those before m_at are the library's already.
    std::string m_pending;
    std::size_t m_at = 0;
    std::size_t m_headBytes = 0;
    std::size_t m_budget = 0;
    bool m_readPastBound = false;
};

// The connection a worker serves, for the library's handlers that run on it.
thread_local ClientConnection* servedConnection = nullptr;

class ServedConnection
{
public:
    explicit ServedConnection(ClientConnection& connection)
    {
        servedConnection = &connection;
    }
    ~ServedConnection()
    {
        servedConnection = nullptr;
    }
    ServedConnection(const ServedConnection&) = delete;
    ServedConnection& operator=(const ServedConnection&) = delete;
};

} // namespace boundedserver_impl

BoundedServer::BoundedServer()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wake < 0)
    {
        throw std::runtime_error("HttpServer: no event descriptor to wake its workers");
    }
    setLimits(m_limits);
}

BoundedServer::~BoundedServer()
{
    ::close(m_wake);
}

void BoundedServer::setLimits(const HttpServerLimits& limits)
{
    m_limits = limits;
    // What the library announces in its "Keep-Alive" header.
    const auto keepAliveSeconds = std::chrono::ceil<std::chrono::seconds>(limits.keepAliveTimeout).count();
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(keepAliveSeconds)));
    set_keep_alive_max_count(limits.maxRequestsPerConnection);
    set_payload_max_length(limits.maxBodyBytes);
    new_task_queue = [workers = limits.workers] { return new httplib::ThreadPool(workers); };
}

const HttpServerLimits& BoundedServer::limits() const
{
    return m_limits;
}

void BoundedServer::lengthenAcceptQueue()
{
    if (svr_sock_ != INVALID_SOCKET)
    {
        // Listening again on a listening socket only changes the length of its queue.
        ::listen(svr_sock_, SOMAXCONN);
    }
}

void BoundedServer::wakeWorkers()
{
    const eventfd_t one = 1;
    ::write(m_wake, &one, sizeof(one));
}

void BoundedServer::raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            APPKIT_LOG(SeverityLevel::WARNING) << "Http server: the open file limit stays below its hard limit: "
                                               << std::strerror(errno);
        }
    }
}

void BoundedServer::closeAfterAnswer()
{
    if (boundedserver_impl::servedConnection != nullptr)
    {
        boundedserver_impl::servedConnection->closeAfterAnswer = true;
    }
}

bool BoundedServer::readPastRequestBound()
{
    return boundedserver_impl::servedConnection != nullptr && boundedserver_impl::servedConnection->readPastBound();
}

bool BoundedServer::admit(const std::string& address)
{
    const std::lock_guard lock(m_addressesMutex);
    AddressEntry& entry = m_addresses[address];
    if (entry.open < m_limits.maxConnectionsPerAddress)
    {
        ++entry.open;
        return true;
    }
    const auto now = boundedserver_impl::Clock::now();
    const bool warn = entry.warned == boundedserver_impl::Clock::time_point{}
                      || now - entry.warned >= boundedserver_impl::addressWarningInterval;
    if (warn)
    {
        entry.warned = now;
    }
    APPKIT_LOG(warn ? SeverityLevel::WARNING : SeverityLevel::DEBUG)
        << "Http server: " << address << " holds " << entry.open << " connections, further ones are closed";
    return false;
}

void BoundedServer::release(const std::string& address)
{
    const std::lock_guard lock(m_addressesMutex);
    const auto found = m_addresses.find(address);
    if (found != m_addresses.end() && --found->second.open == 0)
    {
        m_addresses.erase(found);
    }
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    using namespace boundedserver_impl;
    const Clock::time_point accepted = Clock::now();
    std::string ip;
    int port = 0;
    peerOf(sock, ip, port);
    if (svr_sock_ == INVALID_SOCKET || !admit(ip))
    {
        ::close(sock);
        return false;
    }
    bool served = false;
    bool refusedHead = false;
    {
        ClientConnection connection(sock, m_wake, ip, port, durationOf(read_timeout_sec_, read_timeout_usec_),
                                    durationOf(write_timeout_sec_, write_timeout_usec_));
        const ServedConnection current(connection);
        for (std::size_t count = 0; count < m_limits.maxRequestsPerConnection && svr_sock_ != INVALID_SOCKET; ++count)
        {
            const Clock::time_point idleDeadline =
                count == 0 ? accepted + m_limits.headTimeout : Clock::now() + m_limits.keepAliveTimeout;
            const std::optional<Clock::time_point> headDeadline =
                count == 0 ? std::optional<Clock::time_point>(idleDeadline) : std::nullopt;
            const Head head = connection.readHead(idleDeadline, headDeadline, m_limits);
            if (head == Head::Closed || head == Head::Idle)
            {
                break;
            }
            if (head != Head::Complete)
            {
                const auto [status, reason] =
                    head == Head::Late                 ? std::pair(408, "Request head not complete in time")
                    : head == Head::RequestLineTooLong ? std::pair(414, "Request line too long")
                    : head == Head::HeaderLineTooLong  ? std::pair(431, "Header line too long")
                                                       : std::pair(431, "Request head too large");
                const auto [method, path] = connection.requestLineStart();
                logRefusedRequest(method, path, status, reason);
                connection.answer(status, reason);
                refusedHead = true;
                break;
            }
            connection.beginRequest(m_limits.maxBodyBytes + chunkFramingBytes);
            const bool last = count + 1 == m_limits.maxRequestsPerConnection;
            bool closed = false;
            served = process_request(connection, last, closed, nullptr);
            if (!served || closed || connection.closeAfterAnswer)
            {
                break;
            }
        }
        // Closed at once with bytes unread, the connection would be reset, and the client might lose the
        // answers it has not read yet.
        if (refusedHead || (served && (connection.closeAfterAnswer || connection.hasUnreadInput())))
        {
            connection.linger();
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    release(ip);
    return served;
}

} // namespace http
