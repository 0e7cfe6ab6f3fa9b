#include "qttypes/Strings.h"

namespace strings {

std::string cutForLog(const std::string& text)
{
    if (text.size() <= maxLoggedTextBytes) {
        return text;
    }
    // Back off from the first byte left out while it continues a character.
    std::size_t size = maxLoggedTextBytes;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
        --size;
    }
    return text.substr(0, size);
}

}  // namespace strings
