#include "httpconnector/RequestReader.h"

#include "httpconnector/HttpUtils.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace http {

namespace requestreader_impl {

// What the chunk lines and trailer of a chunked body may add to its data; a body sent in chunks of some
// hundred bytes or more stays well within it.
constexpr std::size_t chunkFramingBytes = 1024 * 1024;
// One chunk-size line, its extensions included.
constexpr std::size_t chunkLineBytes = 4096;

// RFC 9110 tchar. Not a NUL: strchr finds the text's own terminator for it.
bool isTokenChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// A control character in the target as sent or as percent-decoded: a NUL would cut the path where the
// file system reads it, but not where the content type is looked up.
bool holdsControl(std::string_view target)
{
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c <= 0x20 || c == 0x7f)
        {
            return true;
        }
        if (c == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0)
        {
            const auto decoded = static_cast<unsigned char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
            if (isControl(decoded))
            {
                return true;
            }
        }
    }
    return false;
}

const RequestVerdict accepted{};
const RequestVerdict malformedLine{400, "Malformed request line"};
const RequestVerdict malformedHeader{400, "Malformed header line"};
const RequestVerdict bareLineFeed{400, "Line not ended by CR LF"};
const RequestVerdict bodyTooLarge{413, "Request body too large"};

// A header field line without its line end: "name:" and the value, no whitespace before the colon, no
// folding, no control character in the value.
RequestVerdict headerField(std::string_view line, httplib::Headers& headers)
{
    if (line.empty())
    {
        return malformedHeader;
    }
    if (line.front() == ' ' || line.front() == '\t')
    {
        return {400, "Folded header line"};
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
    {
        return malformedHeader;
    }
    for (std::size_t i = 0; i < colon; ++i)
    {
        if (!isTokenChar(static_cast<unsigned char>(line[i])))
        {
            return malformedHeader;
        }
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    {
        value.remove_suffix(1);
    }
    for (const char c : value)
    {
        if (isControl(static_cast<unsigned char>(c)) && c != '\t')
        {
            return {400, "Control character in a header field"};
        }
    }
    headers.emplace(std::string(line.substr(0, colon)), std::string(value));
    return accepted;
}

} // namespace requestreader_impl

using namespace requestreader_impl;

void RequestReader::reset()
{
    *this = RequestReader();
}

RequestReader::State RequestReader::state() const
{
    return m_state;
}

RequestVerdict RequestReader::advance(const std::string& bytes, const HttpServerLimits& limits)
{
    switch (m_state)
    {
    case State::Head:
        return readHead(bytes, limits);
    case State::LengthBody:
        if (bytes.size() >= m_end)
        {
            m_state = State::Complete;
        }
        return accepted;
    case State::ChunkLine:
    case State::ChunkData:
    case State::Trailer:
        return readChunks(bytes, limits);
    default:
        return accepted;
    }
}

std::size_t RequestReader::declaredLength() const
{
    return m_length;
}

bool RequestReader::chunked() const
{
    return m_chunked;
}

std::string RequestReader::body(const std::string& bytes) const
{
    if (!m_chunked)
    {
        return bytes.substr(m_headBytes, m_end - m_headBytes);
    }
    // The chunks were checked as they came: each size line is hexadecimal digits up to ";" or its end.
    std::string data;
    data.reserve(m_bodyBytes);
    for (std::size_t at = m_headBytes;;)
    {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        std::size_t size = 0;
        for (std::size_t i = at; i < lineEnd && bytes[i] != ';'; ++i)
        {
            size = size * 16 + static_cast<std::size_t>(hexValue(bytes[i]));
        }
        if (size == 0)
        {
            return data;
        }
        data.append(bytes, lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

bool RequestReader::hasBody() const
{
    return m_chunked || m_length > 0;
}

void RequestReader::readBody()
{
    m_at = m_headBytes;
    if (m_chunked)
    {
        m_state = State::ChunkLine;
    }
    else
    {
        m_end = m_headBytes + m_length;
        m_state = State::LengthBody;
    }
}

void RequestReader::leaveBody()
{
    m_end = m_headBytes;
    m_state = State::Complete;
}

std::size_t RequestReader::headBytes() const
{
    return m_headBytes;
}

std::size_t RequestReader::end() const
{
    return m_end;
}

const std::string& RequestReader::method() const
{
    return m_method;
}

const std::string& RequestReader::target() const
{
    return m_target;
}

const std::string& RequestReader::version() const
{
    return m_version;
}

const httplib::Headers& RequestReader::headers() const
{
    return m_headers;
}

bool RequestReader::closesConnection() const
{
    bool close = false;
    bool keepAlive = false;
    const auto [first, last] = m_headers.equal_range("Connection");
    for (auto field = first; field != last; ++field)
    {
        close = close || listHoldsToken(field->second, "close");
        keepAlive = keepAlive || listHoldsToken(field->second, "keep-alive");
    }
    return close || (m_version == "HTTP/1.0" && !keepAlive);
}

bool RequestReader::expectsContinue() const
{
    const auto found = m_headers.find("Expect");
    return m_version == "HTTP/1.1" && found != m_headers.end()
           && ::strcasecmp(found->second.c_str(), "100-continue") == 0;
}

RequestVerdict RequestReader::readHead(const std::string& bytes, const HttpServerLimits& limits)
{
    for (;;)
    {
        const bool inRequestLine = m_lineStart == 0;
        const auto* found =
            static_cast<const char*>(std::memchr(bytes.data() + m_scanned, '\n', bytes.size() - m_scanned));
        if (found == nullptr)
        {
            m_scanned = bytes.size();
            if (bytes.size() - m_lineStart > limits.maxLineBytes)
            {
                return inRequestLine ? RequestVerdict{414, "Request line too long"}
                                     : RequestVerdict{431, "Header line too long"};
            }
            if (bytes.size() > limits.maxHeadBytes)
            {
                return {431, "Request head too large"};
            }
            return accepted;
        }
        const std::size_t lineEnd = static_cast<std::size_t>(found - bytes.data()) + 1;
        if (lineEnd - m_lineStart > limits.maxLineBytes)
        {
            return inRequestLine ? RequestVerdict{414, "Request line too long"}
                                 : RequestVerdict{431, "Header line too long"};
        }
        if (lineEnd > limits.maxHeadBytes)
        {
            return {431, "Request head too large"};
        }
        if (lineEnd - m_lineStart < 2 || bytes[lineEnd - 2] != '\r')
        {
            return bareLineFeed;
        }
        const std::string_view line(bytes.data() + m_lineStart, lineEnd - m_lineStart - 2);
        m_lineStart = lineEnd;
        m_scanned = lineEnd;
        if (inRequestLine)
        {
            if (const RequestVerdict refused = readRequestLine(line))
            {
                return refused;
            }
            continue;
        }
        if (line.empty())
        {
            m_headBytes = lineEnd;
            m_state = State::HeadRead;
            return checkFraming(limits);
        }
        if (const RequestVerdict refused = headerField(line, m_headers))
        {
            return refused;
        }
    }
}

RequestVerdict RequestReader::readRequestLine(std::string_view line)
{
    const std::size_t methodEnd = line.find(' ');
    const std::size_t targetEnd = methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
    if (methodEnd == 0 || targetEnd == std::string_view::npos || targetEnd == methodEnd + 1)
    {
        return malformedLine;
    }
    m_method = std::string(line.substr(0, methodEnd));
    m_target = std::string(line.substr(methodEnd + 1, targetEnd - methodEnd - 1));
    m_version = std::string(line.substr(targetEnd + 1));
    for (const char c : m_method)
    {
        if (!isTokenChar(static_cast<unsigned char>(c)))
        {
            return malformedLine;
        }
    }
    if (holdsControl(m_target))
    {
        return {400, "Control character in the request target"};
    }
    // Origin form only (and "*" for OPTIONS): what a proxy in front matches its path rules on is what is served.
    if (m_target == "*" ? m_method != "OPTIONS" : m_target.front() != '/')
    {
        return {400, "Request target not in origin form"};
    }
    if (m_version != "HTTP/1.1" && m_version != "HTTP/1.0")
    {
        return malformedLine;
    }
    return accepted;
}

// RFC 9112: both framings, differing lengths and a missing Host are refused; a reader in front of the
// server could take such a message differently and smuggle a request past it.
RequestVerdict RequestReader::checkFraming(const HttpServerLimits& limits)
{
    const std::size_t hosts = m_headers.count("Host");
    if (m_version == "HTTP/1.1" && hosts == 0)
    {
        return {400, "Host header missing"};
    }
    if (hosts > 1)
    {
        return {400, "More than one Host header"};
    }
    const std::size_t encodings = m_headers.count("Transfer-Encoding");
    const std::size_t lengths = m_headers.count("Content-Length");
    if (encodings > 0 && lengths > 0)
    {
        return {400, "Content-Length with Transfer-Encoding"};
    }
    if (encodings > 0 && m_version == "HTTP/1.0")
    {
        return {400, "Transfer-Encoding in HTTP/1.0"};
    }
    if (encodings > 0)
    {
        if (encodings > 1 || ::strcasecmp(m_headers.find("Transfer-Encoding")->second.c_str(), "chunked") != 0)
        {
            return {501, "Transfer encoding not supported"};
        }
        m_chunked = true;
        return accepted;
    }
    std::optional<std::size_t> length;
    const auto [first, last] = m_headers.equal_range("Content-Length");
    for (auto field = first; field != last; ++field)
    {
        const std::string& text = field->second;
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        {
            return {400, "Invalid Content-Length"};
        }
        const std::optional<std::uint64_t> value = decimalNumber(text);
        if (!value || *value > limits.maxBodyBytes)
        {
            return bodyTooLarge;
        }
        if (length && *length != *value)
        {
            return {400, "Differing Content-Lengths"};
        }
        length = static_cast<std::size_t>(*value);
    }
    m_length = length.value_or(0);
    return accepted;
}

RequestVerdict RequestReader::readChunks(const std::string& bytes, const HttpServerLimits& limits)
{
    for (;;)
    {
        if (m_state == State::ChunkData)
        {
            if (bytes.size() < m_at + m_chunk + 2)
            {
                return accepted;
            }
            if (bytes[m_at + m_chunk] != '\r' || bytes[m_at + m_chunk + 1] != '\n')
            {
                return {400, "Chunk not ended by CR LF"};
            }
            m_at += m_chunk + 2;
            m_framing += 2;
            m_state = State::ChunkLine;
            continue;
        }
        const auto* found = static_cast<const char*>(std::memchr(bytes.data() + m_at, '\n', bytes.size() - m_at));
        if (found == nullptr)
        {
            const std::size_t pending = bytes.size() - m_at;
            if (pending > chunkLineBytes || m_framing + pending > chunkFramingBytes)
            {
                return bodyTooLarge;
            }
            return accepted;
        }
        const std::size_t lineEnd = static_cast<std::size_t>(found - bytes.data()) + 1;
        const std::size_t lineBytes = lineEnd - m_at;
        m_framing += lineBytes;
        if (lineBytes > chunkLineBytes || m_framing > chunkFramingBytes)
        {
            return bodyTooLarge;
        }
        if (lineBytes < 2 || bytes[lineEnd - 2] != '\r')
        {
            return bareLineFeed;
        }
        const std::string_view line(bytes.data() + m_at, lineBytes - 2);
        m_at = lineEnd;
        if (m_state == State::Trailer)
        {
            if (line.empty())
            {
                m_end = lineEnd;
                m_state = State::Complete;
                return accepted;
            }
            httplib::Headers trailer;
            if (const RequestVerdict refused = headerField(line, trailer))
            {
                return refused;
            }
            continue;
        }
        if (const RequestVerdict refused = chunkSize(line, limits))
        {
            return refused;
        }
        m_state = m_chunk == 0 ? State::Trailer : State::ChunkData;
    }
}

// Hexadecimal digits only, then optional extensions after ";": no sign, no "0x", no blanks before.
RequestVerdict RequestReader::chunkSize(std::string_view line, const HttpServerLimits& limits)
{
    const std::size_t digitsEnd = std::min(line.find(';'), line.size());
    if (digitsEnd == 0)
    {
        return {400, "Invalid chunk size"};
    }
    std::size_t size = 0;
    for (std::size_t i = 0; i < digitsEnd; ++i)
    {
        const int digit = hexValue(line[i]);
        if (digit < 0)
        {
            return {400, "Invalid chunk size"};
        }
        size = size * 16 + static_cast<std::size_t>(digit);
        if (size > limits.maxBodyBytes - m_bodyBytes)
        {
            return bodyTooLarge;
        }
    }
    for (const char c : line.substr(digitsEnd))
    {
        if (isControl(static_cast<unsigned char>(c)) && c != '\t')
        {
            return {400, "Invalid chunk size"};
        }
    }
    m_chunk = size;
    m_bodyBytes += size;
    return accepted;
}

} // namespace http
