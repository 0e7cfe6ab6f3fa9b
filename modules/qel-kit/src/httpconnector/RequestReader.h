#pragma once

#include "httpconnector/HttpServerLimits.h"
#include "httpconnector/Httplib.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Why a request is refused while it is read: the status of the answer and its text; none when it is fine.
struct RequestVerdict
{
    int status = 0;
    const char* reason = nullptr;

    explicit operator bool() const
    {
        return status != 0;
    }
};

// Reads one request as its bytes arrive, within the bounds; each call goes on where the last one stopped. It
// refuses framing that another reader of the same bytes could take differently.
class RequestReader
{
public:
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

    void reset();
    State state() const;

    // Goes on reading the request whose bytes start at bytes[0].
    RequestVerdict advance(const std::string& bytes, const HttpServerLimits& limits);

    // Once the head is read: whether a body follows it.
    bool hasBody() const;
    // Once the head is read: the body is read (readBody) or left unread (leaveBody).
    void readBody();
    void leaveBody();

    bool chunked() const;
    // The Content-Length the head declared (0 without one).
    std::size_t declaredLength() const;
    // Once complete: the body's data, de-chunked, from the request's bytes.
    std::string body(const std::string& bytes) const;

    std::size_t headBytes() const;
    // The request's bytes, once complete.
    std::size_t end() const;

    const std::string& method() const;
    const std::string& target() const;
    const std::string& version() const;
    // Once the head is read: its fields, from the request's bytes (the reader keeps none of them, only what the
    // framing takes from them).
    httplib::Headers headers(const std::string& bytes) const;
    bool expectsContinue() const;
    // Once the head is read: whether the connection ends after the answer, by its Connection fields (lists of
    // case-insensitive tokens, "close" among them) or for HTTP/1.0 without "keep-alive".
    bool closesConnection() const;

private:
    RequestVerdict readHead(const std::string& bytes, const HttpServerLimits& limits);
    RequestVerdict readRequestLine(std::string_view line);
    // A header field line, whether it holds a control character (other than a tab), and what the framing takes
    // of it.
    RequestVerdict readField(std::string_view line, bool holdsControl, const HttpServerLimits& limits);
    RequestVerdict checkFraming();
    RequestVerdict readChunks(const std::string& bytes, const HttpServerLimits& limits);
    RequestVerdict chunkSize(std::string_view line, const HttpServerLimits& limits);

    State m_state = State::Head;
    // Every byte of the head is looked at once: m_scanned is where the next call goes on, m_controlAt the first
    // control character of the line being read (none: npos).
    std::size_t m_scanned = 0;
    std::size_t m_lineStart = 0;
    std::size_t m_controlAt = std::string::npos;
    std::size_t m_headBytes = 0;
    std::string m_method;
    std::string m_target;
    std::string m_version;
    // What the framing takes of the fields, as they are read.
    std::size_t m_hosts = 0;
    std::size_t m_encodings = 0;
    bool m_firstEncodingChunked = false;
    std::size_t m_lengths = 0;
    std::optional<std::size_t> m_firstLength;
    RequestVerdict m_lengthVerdict;
    bool m_close = false;
    bool m_keepAlive = false;
    std::optional<bool> m_expectsContinue;
    bool m_chunked = false;
    std::size_t m_length = 0;
    std::size_t m_end = 0;
    std::size_t m_at = 0;
    std::size_t m_chunk = 0;
    std::size_t m_bodyBytes = 0;
    std::size_t m_framing = 0;
};

} // namespace http
