#pragma once

#include <QString>

#include <cstddef>
#include <string>

namespace qel::db {

// Texts of the server and the driver (errors, notices) span lines; a log record holds them as one: each run of
// blanks that holds a line break or a tab becomes one space, the ends are trimmed, other control bytes are written
// as escapes, and only the first maxBytes bytes are kept ("..." after them).
std::string oneLineForLog(const std::string& text, std::size_t maxBytes = 512);
std::string oneLineForLog(const QString& text, std::size_t maxBytes = 512);

} // namespace qel::db
