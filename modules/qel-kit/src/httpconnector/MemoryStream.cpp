#include "httpconnector/MemoryStream.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace http {

namespace memorystream_impl {

thread_local MemoryStream* servedStream = nullptr;

} // namespace memorystream_impl

MemoryStream::MemoryStream(HttpConnection& connection, std::chrono::milliseconds answerTimeout)
    : m_connection(connection)
    , m_deadline(std::chrono::steady_clock::now() + answerTimeout)
{
    const RequestReader& reader = connection.reader;
    // The library would refuse a Range it cannot parse, on any path, before a handler sees it; the
    // continue was sent before the body was read.
    const std::string_view head(connection.buffer.data(), reader.headBytes());
    for (std::size_t at = 0; at < head.size();)
    {
        const std::size_t end = head.find('\n', at) + 1;
        const std::string_view line = head.substr(at, end - at);
        const bool dropped = at > 0 && (::strncasecmp(line.data(), "Range:", 6) == 0
                                        || ::strncasecmp(line.data(), "Expect:", 7) == 0);
        if (!dropped)
        {
            m_head.append(line);
        }
        at = end;
    }
    m_body = std::string_view(connection.buffer.data() + reader.headBytes(), reader.end() - reader.headBytes());
}

bool MemoryStream::is_readable() const
{
    return m_read < m_head.size() + m_body.size();
}

bool MemoryStream::is_writable() const
{
    return wait();
}

ssize_t MemoryStream::read(char* ptr, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    if (!is_readable())
    {
        m_readPast = true;
        return -1;
    }
    const bool inHead = m_read < m_head.size();
    const std::string_view from =
        inHead ? std::string_view(m_head).substr(m_read) : m_body.substr(m_read - m_head.size());
    const std::size_t taken = std::min(size, from.size());
    std::memcpy(ptr, from.data(), taken);
    m_read += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t MemoryStream::write(const char* ptr, size_t size)
{
    for (;;)
    {
        const ssize_t sent = ::send(m_connection.socket, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
        {
            return sent;
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            m_failed = true;
            return -1;
        }
        if (!wait())
        {
            return -1;
        }
    }
}

void MemoryStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = m_connection.ip;
    port = m_connection.port;
}

void MemoryStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    localAddressOf(m_connection.socket, ip, port);
}

socket_t MemoryStream::socket() const
{
    return m_connection.socket;
}

bool MemoryStream::readPast() const
{
    return m_readPast;
}

bool MemoryStream::failed() const
{
    return m_failed;
}

const httplib::Headers& MemoryStream::headers() const
{
    return m_connection.reader.headers();
}

bool MemoryStream::wait() const
{
    pollfd writable{m_connection.socket, POLLOUT, 0};
    for (;;)
    {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            m_failed = true;
            return false;
        }
        const int ready = ::poll(&writable, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready == 1 && (writable.revents & POLLOUT) != 0)
        {
            return true;
        }
        if (ready != 0)
        {
            m_failed = true;
            return false;
        }
    }
}

MemoryStream* MemoryStream::current()
{
    return memorystream_impl::servedStream;
}

MemoryStream::Serving::Serving(MemoryStream& stream)
{
    memorystream_impl::servedStream = &stream;
}

MemoryStream::Serving::~Serving()
{
    memorystream_impl::servedStream = nullptr;
}

} // namespace http
