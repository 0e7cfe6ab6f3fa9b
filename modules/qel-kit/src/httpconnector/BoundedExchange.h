#pragma once

#include "httpconnector/Httplib.h"

#include <cstddef>

namespace http {

// The transport error number of an answer too large to be read: the library's read error.
inline constexpr int answerTooLargeError = 4;

// Sends the request on the client and reads the answer's body up to maxBytes. A body announced longer (its
// Content-Length) is not read at all, one that comes longer is dropped at the bound: the exchange then ends
// as a failure and tooLarge is set. The body the answer holds is never more than maxBytes.
httplib::Result sendBounded(httplib::Client& client, httplib::Request request, std::size_t maxBytes, bool& tooLarge);

} // namespace http
