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
    // The library gets the request in one canonical form, so that it never reads the bytes otherwise than
    // the reader did: the request line as read, the header fields but the framing and those the server
    // handles itself (the library would refuse a Range it cannot parse, on any path, before a handler sees
    // it; the continue was sent before the body was read), one Content-Length, one Connection field at most, the
    // body de-chunked and without its trailer.
    const RequestReader& reader = connection.reader;
    m_head = reader.method() + " " + reader.target() + " " + reader.version() + "\r\n";
    const std::string_view head(connection.buffer.data(), reader.headBytes());
    for (std::size_t at = head.find('\n') + 1; at < head.size();)
    {
        const std::size_t end = head.find('\n', at) + 1;
        const std::string_view line = head.substr(at, end - at);
        const bool dropped = ::strncasecmp(line.data(), "Range:", 6) == 0
                             || ::strncasecmp(line.data(), "Expect:", 7) == 0
                             || ::strncasecmp(line.data(), "Content-Length:", 15) == 0
                             || ::strncasecmp(line.data(), "Transfer-Encoding:", 18) == 0
                             || ::strncasecmp(line.data(), "Connection:", 11) == 0;
        if (!dropped && line != "\r\n")
        {
            m_head.append(line);
        }
        at = end;
    }
    if (reader.chunked() && reader.end() > reader.headBytes())
    {
        m_decoded = reader.body(connection.buffer);
        m_body = m_decoded;
    }
    else
    {
        m_body = std::string_view(connection.buffer.data() + reader.headBytes(), reader.end() - reader.headBytes());
    }
    // The handlers see the fields as sent (the library percent-decodes values), with this framing.
    m_headers = reader.headers(connection.buffer);
    m_headers.erase("Content-Length");
    m_headers.erase("Transfer-Encoding");
    if (!m_body.empty())
    {
        m_headers.emplace("Content-Length", std::to_string(m_body.size()));
    }
    else if (reader.hasBody() && reader.end() == reader.headBytes())
    {
        // A body left unread: the handlers see that there is one, and answer without reading it.
        if (reader.chunked())
        {
            m_headers.emplace("Transfer-Encoding", "chunked");
        }
        else
        {
            m_headers.emplace("Content-Length", std::to_string(reader.declaredLength()));
        }
    }
    for (const char* name : {"Content-Length", "Transfer-Encoding"})
    {
        if (const auto field = m_headers.find(name); field != m_headers.end())
        {
            m_head += field->first + ": " + field->second + "\r\n";
        }
    }
    // The library closes only on a first Connection field of exactly "close", and keeps HTTP/1.0 only on exactly
    // "Keep-Alive": it gets the reader's decision in those words, so that it closes on "Close" or "foo, close" too
    // and its answer says so in one field. The handlers' view has the same, since the library looks at it again
    // when it writes the answer.
    m_headers.erase("Connection");
    const char* const persistence = reader.closesConnection() ? "close"
                                   : reader.version() == "HTTP/1.0" ? "Keep-Alive"
                                                                    : nullptr;
    if (persistence != nullptr)
    {
        m_head += std::string("Connection: ") + persistence + "\r\n";
        m_headers.emplace("Connection", persistence);
    }
    m_head += "\r\n";
}

void MemoryStream::vouch()
{
    m_connection.vouched = true;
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
    return m_headers;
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
