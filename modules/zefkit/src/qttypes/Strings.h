#pragma once

#include <QString>

#include <ostream>
#include <string>

namespace strings {

// Every byte of the UTF-8 form, embedded zero characters included.
inline std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace strings

// Global on purpose: log statements and the diagnostic text of exception
// details stream QString values through it.
inline std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    return stream << strings::toUtf8(text);
}
