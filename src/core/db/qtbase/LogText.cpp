/*
 * Walks a text run by run, copying non-blank bytes and shrinking, keeping or dropping each blank
 * run, then leaves escaping and the byte limit to escapedForLog.
 */
#include "core/db/qtbase/LogText.h"

#include "qttypes/Strings.h"

namespace qel::db {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string oneLineForLog(const std::string& text, std::size_t maxBytes)
{
    std::string joined;
    joined.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isBlank(text[i])) {
            joined += text[i++];
            continue;
        }
        std::size_t end = i;
        bool breaks = false;
        while (end < text.size() && isBlank(text[end])) {
            breaks = breaks || text[end] != ' ';
            ++end;
        }
        // A text of blanks alone is one run at the edge, so it becomes empty.
        const bool atEdge = i == 0 || end == text.size();
        if (!atEdge) {
            // Plain spaces inside keep their number; "a \n b" becomes "a b".
            joined += breaks ? std::string(" ") : text.substr(i, end - i);
        }
        i = end;
    }
    return strings::escapedForLog(joined, maxBytes);
}

std::string oneLineForLog(const QString& text, std::size_t maxBytes)
{
    return oneLineForLog(strings::toUtf8(text), maxBytes);
}

} // namespace qel::db
