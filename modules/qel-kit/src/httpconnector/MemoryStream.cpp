#include "httpconnector/MemoryStream.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace http {

namespace memorystream_impl {

thread_local MemoryStream* servedStream = nullptr;

} // namespace memorystream_impl

MemoryStream::MemoryStream(HttpConnection& connection)
    : m_connection(connection)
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
    return true;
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
    m_written.append(ptr, size);
    return static_cast<ssize_t>(size);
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

const httplib::Headers& MemoryStream::headers() const
{
    return m_connection.reader.headers();
}

void MemoryStream::sendAfter(AnswerPieces pieces)
{
    for (AnswerPiece& piece : pieces)
    {
        if (piece.size() > 0)
        {
            m_after.push_back(std::move(piece));
        }
    }
}

void MemoryStream::takeAnswer(std::deque<AnswerPiece>& into)
{
    if (!m_written.empty())
    {
        AnswerPiece written;
        written.bytes = std::move(m_written);
        into.push_back(std::move(written));
        m_written.clear();
    }
    for (AnswerPiece& piece : m_after)
    {
        into.push_back(std::move(piece));
    }
    m_after.clear();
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
