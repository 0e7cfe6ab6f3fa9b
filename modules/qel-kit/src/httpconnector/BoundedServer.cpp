/*
 * Runs an HTTP server's connections on one reading thread and a pool of workers, so that clients
 * slow to send hold no worker. An accepted socket is handed to the reading thread, which collects
 * a request's bytes under size and time limits, and queues it once complete. A worker lets the
 * library parse and answer it from memory, then hands the connection back for its next request.
 * Connections change hands under m_handMutex and m_jobsMutex, and between those handovers one
 * thread owns them. Stopping ends the reader before the workers, so queued requests are still
 * answered.
 */
#include "httpconnector/BoundedServer.h"

#include "httpconnector/HttpUtils.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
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
constexpr std::size_t receiveBytes = 64 * 1024;
// Reads of one connection in a row before the others get their turn.
constexpr int readsInARow = 16;
// What the chunk lines and trailer of a chunked body may add to its data; a body sent in chunks of some
// hundred bytes or more stays well within it.
constexpr std::size_t chunkFramingBytes = 1024 * 1024;
// Bytes of each body that do not count against the bound of all bodies held, so that the API's small requests
// (logins among them) are never refused for it.
constexpr std::size_t freeBodyBytes = 64 * 1024;
// One chunk-size line, its extensions included.
constexpr std::size_t chunkLineBytes = 4096;
// How long a connection refused in the middle of a request is read and dropped before it is closed: closed
// at once with unread bytes, the system would reset it, and the client might lose the answer.
constexpr std::chrono::milliseconds lingerTime{2000};
// One warning a minute for each address that holds all its connections; the refusals between are DEBUG.
constexpr std::chrono::seconds addressWarningInterval{60};

// Writes the address as numbers, so no name lookup can hold up the calling thread. When
// getnameinfo fails, ip and port keep what the caller put there.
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

// Reason phrases for the refusals the reading thread writes itself. A status without a case here
// reads "Bad Request", so a new refusal status needs its own.
const char* statusText(int status)
{
    switch (status)
    {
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

bool isTokenChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// The digit's value, or -1 for another character; callers test for the negative before they
// calculate with it.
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
        // A raw space counts here although a decoded one does not: "/a%20b" passes, while "/a%0Ab"
        // is refused because %0A decodes to 10.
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

// The outcome of a reading step: status 0 means go on, another status is the refusal to send, and
// the verdict is then true. The reason is a plain pointer that must outlive the verdict; the ones
// used here are string literals.
struct Verdict
{
    int status = 0;
    const char* reason = nullptr;

    explicit operator bool() const
    {
        return status != 0;
    }
};

const Verdict accepted{};
const Verdict malformedLine{400, "Malformed request line"};
const Verdict malformedHeader{400, "Malformed header line"};
const Verdict bareLineFeed{400, "Line not ended by CR LF"};
const Verdict bodyTooLarge{413, "Request body too large"};

// A header field line without its line end: "name:" and the value, no whitespace before the colon, no
// folding, no control character in the value.
Verdict headerField(std::string_view line, httplib::Headers& headers)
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
    // Stored after the checks have passed. The headers are a multimap, so a repeated name keeps
    // its values side by side and checkFraming can count them.
    headers.emplace(std::string(line.substr(0, colon)), std::string(value));
    return accepted;
}

// Reads one request as its bytes arrive, within the bounds; each call goes on where the last one stopped.
class RequestReader
{
public:
    // Head becomes HeadRead at the empty line. The caller then decides: readBody leads to
    // LengthBody or ChunkLine, leaveBody straight to Complete. A chunked body alternates between
    // ChunkLine and ChunkData until a chunk of size zero, then goes through Trailer to Complete.
    enum class State
    {
        Head,
        HeadRead,
        LengthBody,
        ChunkLine,
        ChunkData,
        Trailer,
        Complete,
    };

    void reset()
    {
        *this = RequestReader();
    }

    State state() const
    {
        return m_state;
    }

    // Expects the buffer from the request's first byte at each call, since the stored positions
    // are offsets into it: it may grow between calls but must not be cut at its front. An accepted
    // verdict does not mean a complete request; the caller looks at state().
    Verdict advance(const std::string& bytes, const HttpServerLimits& limits)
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

    // Once the head is read: whether a body follows it.
    bool hasBody() const
    {
        return m_chunked || m_length > 0;
    }

    // Sets the positions only. The caller calls advance again, because body bytes may already have
    // come with the head.
    void readBody()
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

    // Makes the request end with its head, so that a worker sees no body bytes. After an announced
    // body the connection cannot carry another request.
    void leaveBody()
    {
        m_end = m_headBytes;
        m_state = State::Complete;
    }

    std::size_t headBytes() const
    {
        return m_headBytes;
    }

    // The request's bytes, once complete.
    std::size_t end() const
    {
        return m_end;
    }

    const std::string& method() const
    {
        return m_method;
    }

    const std::string& target() const
    {
        return m_target;
    }

    const httplib::Headers& headers() const
    {
        return m_headers;
    }

    // HTTP/1.0 has no interim answers, so the field counts for version 1.1 alone.
    bool expectsContinue() const
    {
        const auto found = m_headers.find("Expect");
        return m_version == "HTTP/1.1" && found != m_headers.end()
               && ::strcasecmp(found->second.c_str(), "100-continue") == 0;
    }

private:
    // Takes complete lines one after another and returns when the last one has no end yet. "GET /
    // HTTP/1.1" is 16 bytes with its CR LF: m_lineStart goes from 0 to 16, and the line passed on
    // has 14.
    Verdict readHead(const std::string& bytes, const HttpServerLimits& limits)
    {
        for (;;)
        {
            const bool inRequestLine = m_lineStart == 0;
            const auto* found =
                static_cast<const char*>(std::memchr(bytes.data() + m_scanned, '\n', bytes.size() - m_scanned));
            if (found == nullptr)
            {
                // The next search starts behind the bytes seen now, so a head that comes a byte at
                // a time is not searched again from its start.
                m_scanned = bytes.size();
                // Unfinished lines are measured too, or a client that never ends its line could
                // make the buffer grow on.
                if (bytes.size() - m_lineStart > limits.maxLineBytes)
                {
                    return inRequestLine ? Verdict{414, "Request line too long"}
                                         : Verdict{431, "Header line too long"};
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
                return inRequestLine ? Verdict{414, "Request line too long"} : Verdict{431, "Header line too long"};
            }
            if (lineEnd > limits.maxHeadBytes)
            {
                return {431, "Request head too large"};
            }
            // The length is tested first: a line that is a lone LF has one byte, and the byte
            // before it is not part of it.
            if (lineEnd - m_lineStart < 2 || bytes[lineEnd - 2] != '\r')
            {
                return bareLineFeed;
            }
            const std::string_view line(bytes.data() + m_lineStart, lineEnd - m_lineStart - 2);
            m_lineStart = lineEnd;
            m_scanned = lineEnd;
            if (inRequestLine)
            {
                if (const Verdict refused = readRequestLine(line))
                {
                    return refused;
                }
                continue;
            }
            if (line.empty())
            {
                m_headBytes = lineEnd;
                m_state = State::HeadRead;
                // The framing can be judged only now that the fields are complete: a second
                // Content-Length may be the last line of the head.
                return checkFraming(limits);
            }
            if (const Verdict refused = headerField(line, m_headers))
            {
                return refused;
            }
        }
    }

    Verdict readRequestLine(std::string_view line)
    {
        const std::size_t methodEnd = line.find(' ');
        // Without a first space both positions are npos, which the test below catches. Two spaces
        // in a row give an empty target and are refused; a further space ends up in the version,
        // which then matches neither known one.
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
        if (m_version != "HTTP/1.1" && m_version != "HTTP/1.0")
        {
            return malformedLine;
        }
        return accepted;
    }

    // RFC 9112: both framings, differing lengths and a missing Host are refused; a reader in front of the
    // server could take such a message differently and smuggle a request past it.
    Verdict checkFraming(const HttpServerLimits& limits)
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
        if (encodings > 0)
        {
            // Chunked is the one coding whose end readChunks can find, so a list such as "gzip,
            // chunked" gets 501.
            if (encodings > 1 || ::strcasecmp(m_headers.find("Transfer-Encoding")->second.c_str(), "chunked") != 0)
            {
                return {501, "Transfer encoding not supported"};
            }
            m_chunked = true;
            return accepted;
        }
        // Repeated fields are accepted when they name the same number: 5 and 005 agree, 5 and 6
        // are refused.
        std::optional<std::size_t> length;
        const auto [first, last] = m_headers.equal_range("Content-Length");
        for (auto field = first; field != last; ++field)
        {
            const std::string& text = field->second;
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            {
                return {400, "Invalid Content-Length"};
            }
            // Leading zeros are skipped before the digits are counted: "00042" gives 3 here and
            // the value 42. For zeros alone the search finds nothing, and min makes it the text's
            // size, which stands for the value 0.
            const std::size_t digits = std::min(text.find_first_not_of('0'), text.size());
            // At most nineteen digits reach stoull. The largest such number fits 64 bits, so the
            // conversion cannot throw for its range.
            if (text.size() - digits > 19 || (digits < text.size() && std::stoull(text.substr(digits)) > limits.maxBodyBytes))
            {
                return bodyTooLarge;
            }
            const std::size_t value = digits < text.size() ? std::stoull(text.substr(digits)) : 0;
            if (length && *length != value)
            {
                return {400, "Differing Content-Lengths"};
            }
            length = value;
        }
        m_length = length.value_or(0);
        return accepted;
    }

    // Looks for the end of the body and keeps the bounds, without decoding: sizes and line ends
    // stay in the buffer for the library, which decodes them when a worker serves the request.
    Verdict readChunks(const std::string& bytes, const HttpServerLimits& limits)
    {
        for (;;)
        {
            if (m_state == State::ChunkData)
            {
                // Waits for the chunk together with the CR LF behind it. With m_at at 100 and a
                // chunk of 10, 112 bytes must be there, and bytes 110 and 111 are the line end.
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
            const auto* found =
                static_cast<const char*>(std::memchr(bytes.data() + m_at, '\n', bytes.size() - m_at));
            if (found == nullptr)
            {
                // Measured but not added to m_framing, since the same bytes are counted once the
                // line is complete.
                const std::size_t pending = bytes.size() - m_at;
                if (pending > chunkLineBytes || m_framing + pending > chunkFramingBytes)
                {
                    return bodyTooLarge;
                }
                return accepted;
            }
            const std::size_t lineEnd = static_cast<std::size_t>(found - bytes.data()) + 1;
            const std::size_t lineBytes = lineEnd - m_at;
            // Framing is bounded apart from the data: a chunk of one byte brings several bytes of
            // size line and line ends, which maxBodyBytes does not count.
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
                // Trailer fields are held to the rules of header lines and then dropped; none is
                // added to m_headers.
                httplib::Headers trailer;
                if (const Verdict refused = headerField(line, trailer))
                {
                    return refused;
                }
                continue;
            }
            if (const Verdict refused = chunkSize(line, limits))
            {
                return refused;
            }
            // Size zero marks the last chunk, which has no data; what follows is the trailer,
            // often just an empty line.
            m_state = m_chunk == 0 ? State::Trailer : State::ChunkData;
        }
    }

    // Hexadecimal digits only, then optional extensions after ";": no sign, no "0x", no blanks before.
    Verdict chunkSize(std::string_view line, const HttpServerLimits& limits)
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
            // The bound is checked after each digit, so a long row of digits is refused early.
            // With 10 bytes left under the bound, "1A" passes at 1 and is refused at 26.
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

    State m_state = State::Head;
    // Where the search for the next line end goes on; at or beyond m_lineStart.
    std::size_t m_scanned = 0;
    // Start of the line being read; 0 also means that the request line is not complete yet.
    std::size_t m_lineStart = 0;
    std::size_t m_headBytes = 0;
    std::string m_method;
    std::string m_target;
    std::string m_version;
    httplib::Headers m_headers;
    bool m_chunked = false;
    std::size_t m_length = 0;
    // Offset behind the request's last byte. It is known early for a body with a length, but for a
    // chunked one only at the end of its trailer.
    std::size_t m_end = 0;
    // Position within a chunked body: the start of the current line, or of the current chunk's
    // data.
    std::size_t m_at = 0;
    std::size_t m_chunk = 0;
    // Sum of the chunk sizes announced so far. It stays within maxBodyBytes, which chunkSize
    // relies on when it subtracts.
    std::size_t m_bodyBytes = 0;
    std::size_t m_framing = 0;
};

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
        // A full socket buffer ends the attempt and the rest is dropped: the reading thread serves
        // the other connections too and must not wait for one client.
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
    // The query stays out of the record: "GET /a?b=1 HTTP/1.1" gives "GET" and "/a".
    return {std::string(line.substr(0, methodEnd)), std::string(target.substr(0, target.find_first_of(" ?\r")))};
}

} // namespace boundedserver_impl

// One client's socket with its state. The fields have no lock: once handed in, the connection is
// the reading thread's, except while Busy, when it is a worker's. No destructor closes the socket;
// whoever ends the connection closes it and calls release once.
struct BoundedServer::Connection
{
    // Idle waits for a request's first byte, Head and Body for the rest of it. Busy is with a
    // worker. Lingering has its last answer behind it and drops what still comes.
    enum class Phase
    {
        Idle,
        Head,
        Body,
        Busy,
        Lingering,
    };

    socket_t socket = INVALID_SOCKET;
    std::string ip;
    int port = 0;
    Phase phase = Phase::Idle;
    // What it limits depends on the phase: the wait for a request, its head, its body or the
    // lingering. It is not looked at while Busy.
    boundedserver_impl::Clock::time_point deadline{};
    // The current request's bytes from its start, and what the client sent after it.
    std::string buffer;
    boundedserver_impl::RequestReader reader;
    std::size_t answered = 0;
    // Whether the socket is registered with m_epoll; watch, linger and close go by it.
    bool watched = false;
    // Of the bytes counted against the bound of all bodies held.
    std::size_t heldBodyBytes = 0;
    // The body was not read: the connection closes after the answer, reading what comes meanwhile.
    bool closeAfter = false;
    // Set on a worker: the answer said the connection ends.
    bool ended = false;
    // Set on a worker: the answer could not be written whole.
    bool cutOff = false;
};

namespace boundedserver_impl {

// A complete request as the library's stream: it reads the request's bytes from memory (the head without
// the fields the server handles itself) and writes the answer to the socket within one deadline.
class RequestStream final : public httplib::Stream
{
public:
    // The deadline starts when a worker takes the request, so the handler's own time counts
    // towards it. The body is a view into the connection's buffer, which must stay unchanged while
    // the stream exists.
    RequestStream(BoundedServer::Connection& connection, std::chrono::milliseconds answerTimeout)
        : m_connection(connection)
        , m_deadline(Clock::now() + answerTimeout)
    {
        const RequestReader& reader = connection.reader;
        // The library would refuse a Range it cannot parse, on any path, before a handler sees it; the
        // continue was sent before the body was read.
        const std::string_view head(connection.buffer.data(), reader.headBytes());
        for (std::size_t at = 0; at < head.size();)
        {
            // An accepted head ends with a line end, so the search succeeds for each line.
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
        // Empty when the body was left unread, as end() is then the head's length. A chunked body
        // keeps its framing, for the library to decode.
        m_body = std::string_view(connection.buffer.data() + reader.headBytes(), reader.end() - reader.headBytes());
    }

    bool is_readable() const override
    {
        return m_read < m_head.size() + m_body.size();
    }

    bool is_writable() const override
    {
        return wait();
    }

    // Gives bytes of the head or of the body in one call, not of both, so a read across the border
    // returns fewer than asked and the next one goes on in the body.
    ssize_t read(char* ptr, size_t size) override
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
        const std::string_view from = inHead ? std::string_view(m_head).substr(m_read)
                                             : m_body.substr(m_read - m_head.size());
        const std::size_t taken = std::min(size, from.size());
        std::memcpy(ptr, from.data(), taken);
        m_read += taken;
        return static_cast<ssize_t>(taken);
    }

    // May send fewer bytes than given and returns their count. Waiting goes by the one deadline of
    // the whole answer, so a client that takes a few bytes now and then cannot stretch it.
    ssize_t write(const char* ptr, size_t size) override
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

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_connection.ip;
        port = m_connection.port;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        localOf(m_connection.socket, ip, port);
    }

    socket_t socket() const override
    {
        return m_connection.socket;
    }

    bool readPast() const
    {
        return m_readPast;
    }

    // The answer could not be written whole: the client reads too slowly, or is gone.
    bool failed() const
    {
        return m_failed;
    }

    const httplib::Headers& headers() const
    {
        return m_connection.reader.headers();
    }

    bool closeAfterAnswer = false;

private:
    // Until the socket takes bytes, or the answer's deadline passes; the server's stop does not cut an
    // answer short.
    bool wait() const
    {
        pollfd writable{m_connection.socket, POLLOUT, 0};
        for (;;)
        {
            // Rounded up: with 0.3 ms left the poll waits 1 ms, where rounding down would give 0
            // and end the answer before its deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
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
            // A result of 0 is the poll's timeout, and the loop goes round to find the deadline
            // passed. Ready without POLLOUT means an error or a hang-up, which no waiting mends.
            if (ready != 0)
            {
                m_failed = true;
                return false;
            }
        }
    }

    BoundedServer::Connection& m_connection;
    Clock::time_point m_deadline;
    std::string m_head;
    std::string_view m_body;
    std::size_t m_read = 0;
    bool m_readPast = false;
    // Mutable because is_writable is const in the library's interface, and its wait can fail too.
    mutable bool m_failed = false;
};

// The request a worker serves, for the library's handlers that run on it.
thread_local RequestStream* servedRequest = nullptr;

// Marks the request its thread is serving, so that the static functions of BoundedServer find it.
// Declared after the stream in serve, it clears the pointer before the stream goes, on an
// exception too.
class ServedRequest
{
public:
    explicit ServedRequest(RequestStream& request)
    {
        servedRequest = &request;
    }
    ~ServedRequest()
    {
        servedRequest = nullptr;
    }
    ServedRequest(const ServedRequest&) = delete;
    ServedRequest& operator=(const ServedRequest&) = delete;
};

} // namespace boundedserver_impl

BoundedServer::BoundedServer()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_scratch(boundedserver_impl::receiveBytes)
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

BoundedServer::~BoundedServer()
{
    // The threads use both descriptors, so they are joined before these are closed.
    stopServing();
    ::close(m_epoll);
    ::close(m_wake);
}

// The threads read the limits without a lock, and the number of workers counts when they start, so
// the limits are to be set before startServing.
void BoundedServer::setLimits(const HttpServerLimits& limits)
{
    m_limits = limits;
    // What the library announces in its "Keep-Alive" header.
    const auto keepAliveSeconds = std::chrono::ceil<std::chrono::seconds>(limits.keepAliveTimeout).count();
    // Whole seconds, rounded up and at least one: 1500 ms are announced as 2.
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(keepAliveSeconds)));
    set_keep_alive_max_count(limits.maxRequestsPerConnection);
    set_payload_max_length(limits.maxBodyBytes);
    // The library's queue only hands accepted connections to the reading thread.
    new_task_queue = [] { return new httplib::ThreadPool(1); };
}

const HttpServerLimits& BoundedServer::limits() const
{
    return m_limits;
}

// The check runs on the reading thread between two reads, so it has to be quick. Without one,
// bodies are read; where it returns false, the request is served by its head alone.
void BoundedServer::setBodyReadCheck(BodyReadCheck check)
{
    m_bodyRead = std::move(check);
}

void BoundedServer::lengthenAcceptQueue()
{
    if (svr_sock_ != INVALID_SOCKET)
    {
        // Listening again on a listening socket only changes the length of its queue.
        ::listen(svr_sock_, SOMAXCONN);
    }
}

void BoundedServer::startServing()
{
    if (m_serving)
    {
        return;
    }
    m_serving = true;
    m_reader = std::thread(&BoundedServer::readLoop, this);
    // One worker is started even when the limit says 0, since complete requests would otherwise
    // stay in the queue.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, m_limits.workers); ++i)
    {
        m_workers.emplace_back(&BoundedServer::work, this);
    }
}

// The reader ends first: after its join nothing more is added to m_jobs, and the workers can empty
// the queue and leave. In the other order, requests queued late would stay unanswered.
void BoundedServer::stopServing()
{
    if (!m_serving)
    {
        return;
    }
    m_serving = false;
    {
        // Set under the mutex of m_handed, so a connection is either in the list in time for the
        // reader to close it, or its giver sees the flag and closes it.
        const std::lock_guard lock(m_handMutex);
        m_readerStopped = true;
    }
    wakeReader();
    m_reader.join();
    {
        const std::lock_guard lock(m_jobsMutex);
        m_workersStopped = true;
    }
    m_jobsCondition.notify_all();
    for (std::thread& worker : m_workers)
    {
        worker.join();
    }
    m_workers.clear();
}

// Each connection takes a descriptor, so the soft limit is raised to the hard one. A failure is
// logged and not passed on.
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
    if (boundedserver_impl::servedRequest != nullptr)
    {
        boundedserver_impl::servedRequest->closeAfterAnswer = true;
    }
}

bool BoundedServer::readPastRequestBound()
{
    return boundedserver_impl::servedRequest != nullptr && boundedserver_impl::servedRequest->readPast();
}

// Includes the fields RequestStream keeps from the library, such as Range. The pointer is valid
// while the request is served, and null on a thread that serves none.
const httplib::Headers* BoundedServer::headersAsSent()
{
    return boundedserver_impl::servedRequest != nullptr ? &boundedserver_impl::servedRequest->headers() : nullptr;
}

// Counts the connection for its address when it returns true, and each such call needs one
// release. On false nothing was counted.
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
    // The entry goes with the address's last connection, and the time of its last warning with it,
    // so the map does not grow with every address ever seen.
    if (found != m_addresses.end() && --found->second.open == 0)
    {
        m_addresses.erase(found);
    }
}

// Takes the place of the library's own serving of an accepted socket: its thread hands the socket
// to the reader and is free for the next one. Where that fails, the socket is closed here.
bool BoundedServer::process_and_close_socket(socket_t sock)
{
    using namespace boundedserver_impl;
    auto connection = std::make_shared<Connection>();
    connection->socket = sock;
    // The head's time runs from here, so a client that connects and sends nothing is bounded too.
    connection->deadline = Clock::now() + m_limits.headTimeout;
    peerOf(sock, connection->ip, connection->port);
    if (svr_sock_ == INVALID_SOCKET || !admit(connection->ip))
    {
        ::close(sock);
        return false;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    {
        const std::lock_guard lock(m_handMutex);
        if (!m_readerStopped)
        {
            m_handed.push_back(std::move(connection));
        }
    }
    // Still set when it was not moved into the list: the reader has stopped, and this thread still
    // owns the socket.
    if (connection)
    {
        ::close(sock);
        release(connection->ip);
        return false;
    }
    wakeReader();
    return true;
}

// Several wakes before the reader runs merge into one event, which is enough, because the reader
// takes the whole list at once.
void BoundedServer::wakeReader()
{
    const eventfd_t one = 1;
    ::write(m_wake, &one, sizeof(one));
}

// The table of connections, the nearest deadline and the count of held body bytes are used on this
// thread without a lock. A round reads the ready sockets, takes in what was handed over, then
// looks at the deadlines.
void BoundedServer::readLoop()
{
    using namespace boundedserver_impl;
    std::vector<epoll_event> events(256);
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextDeadline - now).count();
        // Sleeps until the nearest deadline, within 0 to 1000 ms: one that is 300 ms away gives
        // 300, one that has passed gives 0.
        const int timeout = m_connections.empty() ? 1000 : static_cast<int>(std::clamp<long long>(left, 0, 1000));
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
                const std::shared_ptr<Connection> connection = found->second;
                readFrom(connection);
            }
        }
        std::vector<std::shared_ptr<Connection>> handed;
        bool stopped = false;
        {
            const std::lock_guard lock(m_handMutex);
            // Swapped out, so that the mutex is not held while watch runs.
            handed.swap(m_handed);
            stopped = m_readerStopped;
        }
        if (stopped)
        {
            for (const auto& connection : handed)
            {
                // A connection given back by a worker is still Busy, and the closing loop below
                // leaves Busy ones to their workers. Another phase has it closed here.
                connection->phase = Connection::Phase::Lingering;
                m_connections[connection->socket] = connection;
            }
            break;
        }
        for (const auto& connection : handed)
        {
            watch(connection);
        }
        if (Clock::now() >= m_nextDeadline)
        {
            checkDeadlines();
        }
    }
    // Those on a worker are closed there.
    for (const auto& [fd, connection] : m_connections)
    {
        if (connection->phase != Connection::Phase::Busy)
        {
            ::close(fd);
            release(connection->ip);
        }
    }
    m_connections.clear();
}

// A new connection, or one whose answer is written: it waits for its next request.
void BoundedServer::watch(const std::shared_ptr<Connection>& connection)
{
    using namespace boundedserver_impl;
    // Workers give connections back as Busy; new ones arrive as Idle, with the deadline set when
    // they were accepted.
    const bool isNew = connection->phase != Connection::Phase::Busy;
    if (!isNew)
    {
        releaseBody(*connection);
        const bool last = connection->answered >= m_limits.maxRequestsPerConnection;
        if (connection->cutOff)
        {
            close(connection);
            return;
        }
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
                close(connection);
            }
            return;
        }
        connection->phase = Connection::Phase::Idle;
        connection->deadline = Clock::now() + m_limits.keepAliveTimeout;
    }
    m_connections[connection->socket] = connection;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->socket;
    if (!connection->watched)
    {
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->socket, &event);
        connection->watched = true;
    }
    m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
    // These bytes have left the socket, so epoll will not report them: without this the request
    // would wait until the client sends more.
    if (!connection->buffer.empty())
    {
        // Sent behind the last request.
        advance(connection);
    }
}

void BoundedServer::readFrom(const std::shared_ptr<Connection>& connection)
{
    using Phase = Connection::Phase;
    // At most 16 reads of 64 KiB, so 1 MiB a turn. The sockets are watched level-triggered, so the
    // next epoll_wait reports what is left.
    for (int i = 0; i < boundedserver_impl::readsInARow && connection->phase != Phase::Busy; ++i)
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
            close(connection);
            return;
        }
        if (connection->phase == Phase::Lingering)
        {
            continue;
        }
        connection->buffer.append(m_scratch.data(), static_cast<std::size_t>(received));
        advance(connection);
        if (m_connections.count(connection->socket) == 0)
        {
            return;
        }
    }
}

// Takes the connection as far as its buffered bytes allow: to a refusal, to a worker, or back to
// waiting for more.
void BoundedServer::advance(const std::shared_ptr<Connection>& connection)
{
    using namespace boundedserver_impl;
    using Phase = Connection::Phase;
    using State = RequestReader::State;
    RequestReader& reader = connection->reader;
    if (connection->phase == Phase::Idle)
    {
        connection->phase = Phase::Head;
        // The first request's head counts from the connection's start.
        if (connection->answered > 0)
        {
            connection->deadline = Clock::now() + m_limits.headTimeout;
            m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
        }
    }
    Verdict refused = reader.advance(connection->buffer, m_limits);
    if (!refused && reader.state() == State::HeadRead)
    {
        const bool read = reader.hasBody() && (!m_bodyRead || m_bodyRead(reader.method(), reader.target()));
        if (read)
        {
            reader.readBody();
            connection->phase = Phase::Body;
            connection->deadline = Clock::now() + m_limits.bodyTimeout;
            m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
            // A client that has already begun its body is not waiting for the interim answer.
            if (reader.expectsContinue() && connection->buffer.size() == reader.headBytes())
            {
                sendNow(connection->socket, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            // The body may have come in the same read as the head; if it is complete, no further
            // event would move the request on.
            refused = reader.advance(connection->buffer, m_limits);
        }
        else
        {
            // Left unread, so nothing after it on this connection can be read.
            connection->closeAfter = reader.hasBody();
            reader.leaveBody();
        }
    }
    // Counted after each read of a body, and held until the answer is written and watch gives the
    // share back.
    if (!refused && connection->phase == Phase::Body && !holdBody(*connection))
    {
        refused = Verdict{503, "Too many request bodies held"};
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

// Brings the connection's share of m_bufferedBodyBytes up to its buffer. With a head of 200 bytes
// and 100200 in the buffer, start is 65736 and 34464 count. On false both counts stay as they
// were.
bool BoundedServer::holdBody(Connection& connection)
{
    const std::size_t start = connection.reader.headBytes() + boundedserver_impl::freeBodyBytes;
    const std::size_t held = connection.buffer.size() > start ? connection.buffer.size() - start : 0;
    if (held > connection.heldBodyBytes && m_bufferedBodyBytes + (held - connection.heldBodyBytes) > m_limits.maxBufferedBodyBytes)
    {
        return false;
    }
    m_bufferedBodyBytes = m_bufferedBodyBytes + held - connection.heldBodyBytes;
    connection.heldBodyBytes = held;
    return true;
}

// Harmless when repeated, as the share is zero after the first call; a connection that lingers and
// is then closed comes here twice.
void BoundedServer::releaseBody(Connection& connection)
{
    m_bufferedBodyBytes -= connection.heldBodyBytes;
    connection.heldBodyBytes = 0;
}

// Answers from the reading thread, without the library or a worker. The connection cannot go on
// after this, since the start of a next request is not known behind one that was refused.
void BoundedServer::refuse(const std::shared_ptr<Connection>& connection, int status, const char* reason)
{
    using namespace boundedserver_impl;
    const auto [method, path] = requestLineStart(connection->buffer);
    logRefusedRequest(method, path, status, reason);
    const std::string text(reason);
    sendNow(connection->socket, "HTTP/1.1 " + std::to_string(status) + " " + statusText(status)
                                    + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size())
                                    + "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + text);
    linger(connection);
}

// Ends sending, then reads and drops what the client still sends, for a while, so that the answer reaches it.
void BoundedServer::linger(const std::shared_ptr<Connection>& connection)
{
    // The buffer is dropped below, so its share of the held bodies goes with it.
    releaseBody(*connection);
    ::shutdown(connection->socket, SHUT_WR);
    connection->buffer.clear();
    connection->buffer.shrink_to_fit();
    connection->phase = Connection::Phase::Lingering;
    connection->deadline = boundedserver_impl::Clock::now() + boundedserver_impl::lingerTime;
    m_nextDeadline = std::min(m_nextDeadline, connection->deadline);
    // A connection back from a worker is not registered; without this its remaining bytes would
    // stay unread until the deadline closes it.
    if (!connection->watched)
    {
        m_connections[connection->socket] = connection;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = connection->socket;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->socket, &event);
        connection->watched = true;
    }
}

void BoundedServer::close(const std::shared_ptr<Connection>& connection)
{
    releaseBody(*connection);
    // The table goes by descriptor number, and the system may give this number to another socket
    // once it is closed.
    m_connections.erase(connection->socket);
    if (connection->watched)
    {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->socket, nullptr);
    }
    ::shutdown(connection->socket, SHUT_RDWR);
    ::close(connection->socket);
    release(connection->ip);
}

// The fields are set before the push, as the connection is the worker's from then on. It stays in
// m_connections, where Busy makes the reader pass it over. With its socket unregistered, bytes
// that come meanwhile wait there and do not wake the reader.
void BoundedServer::handOver(const std::shared_ptr<Connection>& connection)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->socket, nullptr);
    connection->watched = false;
    connection->phase = Connection::Phase::Busy;
    {
        const std::lock_guard lock(m_jobsMutex);
        m_jobs.push_back(connection);
    }
    m_jobsCondition.notify_one();
}

void BoundedServer::checkDeadlines()
{
    using namespace boundedserver_impl;
    using Phase = Connection::Phase;
    const Clock::time_point now = Clock::now();
    // Found anew in this pass; linger lowers it again for the connections refused below.
    m_nextDeadline = Clock::time_point::max();
    // Collected first, because close erases from m_connections, which must not happen during the
    // iteration.
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& [fd, connection] : m_connections)
    {
        if (connection->phase == Phase::Busy)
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
        switch (connection->phase)
        {
        case Phase::Head:
            refuse(connection, 408, "Request head not complete in time");
            break;
        case Phase::Body:
            refuse(connection, 408, "Request body not complete in time");
            break;
        // Idle or Lingering: no request is under way, so there is nothing to answer.
        default:
            close(connection);
            break;
        }
    }
}

void BoundedServer::work()
{
    for (;;)
    {
        std::shared_ptr<Connection> connection;
        {
            std::unique_lock lock(m_jobsMutex);
            m_jobsCondition.wait(lock, [this] { return m_workersStopped || !m_jobs.empty(); });
            // Empty after the wait means that the workers are to stop; jobs still queued at that
            // moment are served first.
            if (m_jobs.empty())
            {
                return;
            }
            connection = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        serve(connection);
        giveBack(connection);
    }
}

void BoundedServer::serve(const std::shared_ptr<Connection>& connection)
{
    using namespace boundedserver_impl;
    // Makes the library announce the end of the connection with this answer: at a bound of 100, it
    // is the request after 99 served ones.
    const bool last = connection->answered + 1 >= m_limits.maxRequestsPerConnection;
    bool closed = false;
    bool written = false;
    bool failed = false;
    bool closeAfter = false;
    {
        // The stream looks into the buffer, so the block ends its life before the buffer is cut.
        RequestStream request(*connection, m_limits.answerTimeout);
        const ServedRequest current(request);
        written = process_request(request, last, closed, nullptr);
        failed = request.failed();
        closeAfter = request.closeAfterAnswer;
    }
    ++connection->answered;
    // Keeps what the client sent behind this request: of 450 bytes with a request of 300, 150
    // stay. The end has to be read before the reset clears it.
    connection->buffer.erase(0, connection->reader.end());
    connection->reader.reset();
    connection->cutOff = failed || !written;
    // Set earlier for a body left unread; a handler can add the flag but not take it back.
    connection->closeAfter = connection->closeAfter || closeAfter;
    connection->ended = closed;
    // Gives back the memory of a large body, so that a connection kept open does not hold it while
    // idle.
    if (connection->buffer.capacity() > boundedserver_impl::receiveBytes)
    {
        connection->buffer.shrink_to_fit();
    }
}

// Once the lock is released after the push, the connection is the reader's, and the worker must
// not touch it. A stopped reader takes nothing more, so the worker then closes the socket itself.
void BoundedServer::giveBack(const std::shared_ptr<Connection>& connection)
{
    {
        const std::lock_guard lock(m_handMutex);
        if (!m_readerStopped)
        {
            m_handed.push_back(connection);
            connection->watched = false;
        }
        else
        {
            ::shutdown(connection->socket, SHUT_RDWR);
            ::close(connection->socket);
            release(connection->ip);
            return;
        }
    }
    wakeReader();
}

} // namespace http
