#pragma once

#include <cstddef>
#include <optional>

namespace http {

// Raises the process's soft open-file limit to its hard limit (one WARNING when it cannot): every connection,
// database file, recording and the token cache is a file.
void raiseOpenFileLimit();

// The process's soft open-file limit; none when it is unknown or unlimited.
std::optional<std::size_t> openFileLimit();

} // namespace http
