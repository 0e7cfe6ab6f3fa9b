#pragma once

#include <cstdint>

namespace qelcore {

// The caller's position in the source, written into the connection lock's log records.
// The texts are static literals; the record never owns them.
struct SourceLocation
{
    const char* file = "";
    const char* function = "";
    std::uint32_t line = 0;
    // Always 0; kept for the shape of the record.
    std::uint32_t column = 0;
};

} // namespace qelcore

// The position of the statement that expands it: file, unqualified function name, line.
#define QEL_SOURCE_LOCATION() \
    (::qelcore::SourceLocation{__FILE__, __func__, static_cast<::std::uint32_t>(__LINE__), 0u})
