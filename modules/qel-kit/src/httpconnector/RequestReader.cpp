#include "httpconnector/RequestReader.h"

#include "httpconnector/HttpUtils.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace http {

namespace requestreader_impl {

// What the chunk lines and trailer of a chunked body may add to its data; a body sent in chunks of some
// hundred bytes or more stays well within it.
constexpr std::size_t chunkFramingBytes = 1024 * 1024;
// One chunk-size line, its extensions included.
constexpr std::size_t chunkLineBytes = 4096;

// RFC 9110 tchar.
constexpr std::array<bool, 256> tokenChars = [] {
    std::array<bool, 256> chars{};
    for (int c = '0'; c <= '9'; ++c)
    {
        chars[static_cast<std::size_t>(c)] = true;
    }
    for (int c = 'a'; c <= 'z'; ++c)
    {
        chars[static_cast<std::size_t>(c)] = true;
        chars[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    }
    for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    {
        chars[static_cast<unsigned char>(c)] = true;
    }
    return chars;
}();

inline bool isTokenChar(unsigned char c)
{
    return tokenChars[c];
}

inline bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// What the scan of a head stops at: a control character other than a tab (CR and LF among them, which end lines).
constexpr std::array<bool, 256> stopChars = [] {
    std::array<bool, 256> chars{};
    for (std::size_t c = 0; c < 0x20; ++c)
    {
        chars[c] = c != '\t';
    }
    chars[0x7f] = true;
    return chars;
}();

// The first byte of [at, end) the scan stops at, or end; sixteen bytes at a step where the processor has SSE2, so
// that a head costs about what a search for its end would. The helpers here are inline so that they are inlined
// in a library built position-independent.
inline const char* findStop(const char* at, const char* end)
{
#if defined(__SSE2__)
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i del = _mm_set1_epi8(0x7f);
    for (; end - at >= 16; at += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Unsigned: a byte at most 0x1f is its own minimum with 0x1f.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stop = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(bytes, tab), control),
                                          _mm_cmpeq_epi8(bytes, del));
        if (const int mask = _mm_movemask_epi8(stop); mask != 0)
        {
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    for (; at < end; ++at)
    {
        if (stopChars[static_cast<unsigned char>(*at)])
        {
            return at;
        }
    }
    return end;
}

inline bool holdsStop(std::string_view text)
{
    return findStop(text.data(), text.data() + text.size()) != text.data() + text.size();
}

inline bool sameName(std::string_view name, std::string_view known)
{
    return name.size() == known.size() && ::strncasecmp(name.data(), known.data(), known.size()) == 0;
}

inline std::string_view trimmed(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    {
        value.remove_suffix(1);
    }
    return value;
}

inline int hexValue(char c)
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
// folding, no control character in the value (holdsControl: the line holds one other than a tab). The name and
// the value without the blanks around it, as spans of the line.
inline RequestVerdict fieldOf(std::string_view line, bool holdsControl, std::string_view& name, std::string_view& value)
{
    if (line.empty())
    {
        return malformedHeader;
    }
    if (line.front() == ' ' || line.front() == '\t')
    {
        return {400, "Folded header line"};
    }
    // The name: token characters up to the colon.
    std::size_t colon = 0;
    while (colon < line.size() && isTokenChar(static_cast<unsigned char>(line[colon])))
    {
        ++colon;
    }
    if (colon == 0 || colon == line.size() || line[colon] != ':')
    {
        return malformedHeader;
    }
    name = line.substr(0, colon);
    // A control character is not a token character: the one the line holds is in the value.
    if (holdsControl)
    {
        return {400, "Control character in a header field"};
    }
    value = trimmed(line.substr(colon + 1));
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

httplib::Headers RequestReader::headers(const std::string& bytes) const
{
    // The head was read whole and every line checked: a field line is "name:" and its value up to CR LF.
    httplib::Headers headers;
    const std::string_view head(bytes.data(), std::min(m_headBytes, bytes.size()));
    for (std::size_t at = head.find('\n') + 1; at < head.size();)
    {
        const std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos || end - at < 2)
        {
            break;
        }
        const std::string_view line = head.substr(at, end - 1 - at);
        const std::size_t colon = line.find(':');
        headers.emplace(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
        at = end + 1;
    }
    return headers;
}

bool RequestReader::closesConnection() const
{
    return m_close || (m_version == "HTTP/1.0" && !m_keepAlive);
}

bool RequestReader::expectsContinue() const
{
    return m_version == "HTTP/1.1" && m_expectsContinue.value_or(false);
}

RequestVerdict RequestReader::readHead(const std::string& bytes, const HttpServerLimits& limits)
{
    const char* const data = bytes.data();
    const char* const end = data + bytes.size();
    for (;;)
    {
        const bool inRequestLine = m_lineStart == 0;
        const char* const stop = findStop(data + m_scanned, end);
        std::size_t lineEnd = 0;
        if (stop != end && *stop == '\n')
        {
            // Not after a CR: that one would have ended the line.
            lineEnd = static_cast<std::size_t>(stop - data) + 1;
        }
        else if (stop != end && *stop == '\r' && stop + 1 != end && stop[1] == '\n')
        {
            lineEnd = static_cast<std::size_t>(stop - data) + 2;
        }
        else if (stop != end && (*stop != '\r' || stop + 1 != end))
        {
            // A control character within the line (a CR not before an LF among them): judged with the line.
            const auto at = static_cast<std::size_t>(stop - data);
            m_controlAt = std::min(m_controlAt, at);
            m_scanned = at + 1;
            continue;
        }
        else
        {
            // The line goes on in bytes to come; a CR last is looked at again with the byte after it.
            m_scanned = static_cast<std::size_t>(stop - data);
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
        const std::string_view line(data + m_lineStart, lineEnd - m_lineStart - 2);
        const bool holdsControl = m_controlAt != std::string::npos;
        m_lineStart = lineEnd;
        m_scanned = lineEnd;
        m_controlAt = std::string::npos;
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
            return checkFraming();
        }
        if (const RequestVerdict refused = readField(line, holdsControl, limits))
        {
            return refused;
        }
    }
}

RequestVerdict RequestReader::readField(std::string_view line, bool holdsControl, const HttpServerLimits& limits)
{
    std::string_view name;
    std::string_view value;
    if (const RequestVerdict refused = fieldOf(line, holdsControl, name, value))
    {
        return refused;
    }
    // Only the fields of the framing are looked at here, each as it comes; the first refusal of the lengths in
    // their order is the one answered.
    // Lower case of a letter; the names looked for start with one.
    switch (name.front() | 0x20)
    {
    case 'h':
        m_hosts += sameName(name, "Host") ? 1 : 0;
        break;
    case 't':
        if (sameName(name, "Transfer-Encoding"))
        {
            m_firstEncodingChunked = m_encodings == 0 ? sameName(value, "chunked") : m_firstEncodingChunked;
            ++m_encodings;
        }
        break;
    case 'c':
        if (sameName(name, "Content-Length"))
        {
            ++m_lengths;
            if (m_lengthVerdict)
            {
                break;
            }
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            {
                m_lengthVerdict = {400, "Invalid Content-Length"};
                break;
            }
            const std::optional<std::uint64_t> length = decimalNumber(value);
            if (!length || *length > limits.maxBodyBytes)
            {
                m_lengthVerdict = bodyTooLarge;
                break;
            }
            if (m_firstLength && *m_firstLength != *length)
            {
                m_lengthVerdict = {400, "Differing Content-Lengths"};
                break;
            }
            m_firstLength = static_cast<std::size_t>(*length);
        }
        else if (sameName(name, "Connection"))
        {
            m_close = m_close || listHoldsToken(value, "close");
            m_keepAlive = m_keepAlive || listHoldsToken(value, "keep-alive");
        }
        break;
    case 'e':
        if (sameName(name, "Expect") && !m_expectsContinue)
        {
            m_expectsContinue = sameName(value, "100-continue");
        }
        break;
    default:
        break;
    }
    return accepted;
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
RequestVerdict RequestReader::checkFraming()
{
    if (m_version == "HTTP/1.1" && m_hosts == 0)
    {
        return {400, "Host header missing"};
    }
    if (m_hosts > 1)
    {
        return {400, "More than one Host header"};
    }
    if (m_encodings > 0 && m_lengths > 0)
    {
        return {400, "Content-Length with Transfer-Encoding"};
    }
    if (m_encodings > 0 && m_version == "HTTP/1.0")
    {
        return {400, "Transfer-Encoding in HTTP/1.0"};
    }
    if (m_encodings > 0)
    {
        if (m_encodings > 1 || !m_firstEncodingChunked)
        {
            return {501, "Transfer encoding not supported"};
        }
        m_chunked = true;
        return accepted;
    }
    if (m_lengthVerdict)
    {
        return m_lengthVerdict;
    }
    m_length = m_firstLength.value_or(0);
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
            std::string_view name;
            std::string_view value;
            if (const RequestVerdict refused = fieldOf(line, holdsStop(line), name, value))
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
    if (holdsStop(line.substr(digitsEnd)))
    {
        return {400, "Invalid chunk size"};
    }
    m_chunk = size;
    m_bodyBytes += size;
    return accepted;
}

} // namespace http
