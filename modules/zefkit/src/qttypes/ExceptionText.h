#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace exception {

// Log records show at most this many bytes of an exception's text.
inline constexpr std::size_t maxLoggedErrorBytes = 1024;

// An exception as one log line: for the system's exceptions the dynamic type and every detail, joined by
// "; ", without Boost's throw location (the build machine's source paths); for others what() alone. Control
// bytes are escaped (details may hold a client's or a device's text) and the text is cut.
std::string logText(const std::exception& error);

} // namespace exception
