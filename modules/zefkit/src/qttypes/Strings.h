#pragma once

#include <QString>

#include <cstddef>
#include <ostream>
#include <string>

namespace strings {

// Every byte of the UTF-8 form, embedded zero characters included.
inline std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Log records show at most this many bytes of a text that may be large (feed messages, bound values).
inline constexpr std::size_t maxLoggedTextBytes = 256;

// The UTF-8 text cut to at most maxLoggedTextBytes, before the character that would not fit whole, so
// that the log stays valid UTF-8.
std::string cutForLog(const std::string& text);

// A text from a client, as one log line: backslashes and control bytes written as escapes, and only its
// first maxBytes bytes, followed by "..." when it is longer.
std::string escapedForLog(const std::string& text, std::size_t maxBytes = 64);

// A text a device or a client sent (an id, a name, a member of a message), as a log record holds it: escaped on
// one line, its first maxLoggedTextBytes bytes.
inline std::string peerTextForLog(const QString& text)
{
    return escapedForLog(toUtf8(text), maxLoggedTextBytes);
}

}  // namespace strings

// Global on purpose: log statements and the diagnostic text of exception
// details stream QString values through it.
inline std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    return stream << strings::toUtf8(text);
}
