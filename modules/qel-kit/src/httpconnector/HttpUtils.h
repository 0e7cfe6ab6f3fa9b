#pragma once

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <exception>
#include <string>
#include <string_view>

namespace http {

// A decimal number as HTTP writes lengths and byte positions: digits only (leading zeros allowed), within 64
// bits; none for anything else, an empty text included.
std::optional<std::uint64_t> decimalNumber(std::string_view text);

// Text of a cpp-httplib client error number; "Unknown error" for 1 and any number without a text.
QString errorToString(int error);

// A copy of a JSON object for the log: the values of members whose names speak of a password, a token or a
// secret are replaced by "***", at any depth.
QJsonObject maskedForLog(const QJsonObject& object);

// The media type of a "Content-Type" value, lower-case and without parameters: "Application/JSON; charset=utf-8"
// is "application/json".
std::string mediaType(const std::string& contentType);

// Bytes of an exception's diagnostic text that a DEBUG record shows.
inline constexpr std::size_t maxLoggedDiagnosticBytes = 1024;

// One line about an exception for records at INFO and above, without the throw location (a source path) that
// the diagnostic text of the system's exceptions starts with: the text of a plain standard exception, else the
// exception's type followed by its message for the client when it has one. Client text in it is escaped.
std::string exceptionSummaryForLog(const std::exception& e);

// The refusal of a request as one record: WARNING "Request refused: <method> <path> <status> <reason>" for a
// 4xx status, ERROR "Request failed: ..." with the cause in brackets for a 5xx one. Client texts are escaped.
// A client can cause them at will: of each status and reason from one address to one server port, the first 5
// in a minute are written, then the first after the minute, with " (N more from <address> not logged)".
void logRefusedRequest(const std::string& method, const std::string& path, int status, const std::string& reason,
                       const std::string& cause = std::string(), const std::string& address = std::string(),
                       int serverPort = 0);

// The exception's full diagnostic text (throw location, type, details) escaped on one line, for DEBUG records.
std::string diagnosticForLog(const std::exception& e);

// What a peer's text (a device's error answer, a header value) may take in a log record or in an answer passed on.
inline constexpr std::size_t maxPeerTextBytes = 1024;

// A peer's text as it may be logged or passed on: its first maxPeerTextBytes bytes, on one line with backslashes
// and control bytes escaped (strings::escapedForLog), so that a device can neither flood the log nor forge lines.
std::string peerText(const std::string& text);

} // namespace http
