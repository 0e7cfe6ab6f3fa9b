/*
 * Shortens text for log records, either at a character boundary or byte by byte with escapes.
 */
#include "qttypes/Strings.h"

#include <cstdio>

namespace strings {

std::string cutForLog(const std::string& text)
{
    if (text.size() <= maxLoggedTextBytes) {
        return text;
    }
    // Back off from the first byte left out while it continues a character.
    std::size_t size = maxLoggedTextBytes;
    // Bytes of the form 10xxxxxx continue a character. If one starts at byte 255 and continues at
    // 256, size drops to 255.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
        --size;
    }
    return text.substr(0, size);
}

std::string escapedForLog(const std::string& text, std::size_t maxBytes)
{
    std::string escaped;
    // The limit counts source bytes; escapes can make the result longer.
    for (std::size_t i = 0; i < text.size() && i < maxBytes; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Doubled, so that a literal \x0a differs from an escaped line feed.
        if (byte == '\\') {
            escaped += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof(code), "\\x%02x", byte);
            escaped += code;
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    if (text.size() > maxBytes) {
        escaped += "...";
    }
    return escaped;
}

}  // namespace strings
