#pragma once

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <string>

namespace http {

// Text of a cpp-httplib client error number; "Unknown error" for 1 and any number without a text.
QString errorToString(int error);

// A copy of a JSON object for the log: the values of members whose names speak of a password, a token or a
// secret are replaced by "***", at any depth.
QJsonObject maskedForLog(const QJsonObject& object);

// What a peer's text (a device's error answer, a header value) may take in a log record or in an answer passed on.
inline constexpr std::size_t maxPeerTextBytes = 1024;

// A peer's text as it may be logged or passed on: its first maxPeerTextBytes bytes, on one line with backslashes
// and control bytes escaped (strings::escapedForLog), so that a device can neither flood the log nor forge lines.
std::string peerText(const std::string& text);

} // namespace http
