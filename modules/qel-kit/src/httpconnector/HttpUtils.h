#pragma once

#include "log/BurstControl.h"
#include "log/Logger.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace http {

// A decimal number as HTTP writes lengths and byte positions: digits only (leading zeros allowed), within 64
// bits; none for anything else, an empty text included.
std::optional<std::uint64_t> decimalNumber(std::string_view text);

// Whether a field value that is a comma-separated list of tokens (RFC 9110: Connection, for one) holds the
// token, compared without regard to case; blanks around the elements and empty elements are allowed.
bool listHoldsToken(std::string_view list, std::string_view token);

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
// refusal of what a client sent, whatever its status; ERROR "Request failed: ..." with the cause in brackets for a
// failure of the service's own (a 5xx status told an event: a handler's exception, a database away) and for the
// front's 503 (the service short of room for a crowd). Client texts are escaped.
// A client can cause them at will: of each status and kind from one address to one server port (the quota of
// that port, refusalQuota), the first 5 in a minute are written, then the first after the minute, with
// " (N more from <address> not logged)"; a count no later record took is written when its minute is over
// ("Request refused: <status> <reason> (N more ...)", the reason of the records it counts, or the kind when their
// reasons differ). The kind is a fixed text, the reason itself when none is given: a reason that may hold a
// client's text (a value it sent) needs one, so that a client cannot make keys at will. Past the quota's ceiling
// over all addresses the records are summed up by kind once a minute; the ceiling never holds a record told an
// event.
void logRefusedRequest(const std::string& method, const std::string& path, int status, const std::string& reason,
                       const std::string& cause = std::string(), const std::string& address = std::string(),
                       int serverPort = 0, const std::string& kind = std::string(),
                       appkit::logger::RecordQuota::Origin origin = appkit::logger::RecordQuota::Origin::Client);

// The port of the server whose request the thread serves: the given one, else that of the connection the worker
// serves (the library leaves the request's own unset); 0 when neither is known.
int requestServerPort(int localPort);

// A record of a kind that any client can cause at will (a login, a push client's coming and going), through a
// quota of records per kind and client address: the first 5 of a kind from an address in a minute are written as
// they are, then the first after the minute with " (N more from <address> not logged)"; a count no later record
// took is written when its minute is over, as "<kind> (N more from <address> not logged)". The kind is a fixed
// text.
// sumNamesAddresses: the ceiling's sum of the kind names the addresses it held (RecordQuota::Summary).
void logClientRecord(appkit::logger::RecordQuota& quota, appkit::logger::SeverityLevel severity,
                     const std::string& kind, const std::string& address, const std::string& text,
                     appkit::logger::RecordQuota::Origin origin = appkit::logger::RecordQuota::Origin::Client,
                     bool sumNamesAddresses = false);

// While it lives, the records that the helpers of a request's handler write through logClientRecord without a
// quota of their own (the token authority's failed logins) go through the given quota, from the request's
// client address. One per thread at a time.
class ClientRecordScope
{
public:
    ClientRecordScope(appkit::logger::RecordQuota& quota, std::string address);
    ~ClientRecordScope();
    // From here the records are of an event that is not the client's doing (a user's slip): the quota's ceiling
    // does not hold them.
    void recordAsEvents(bool events);
    bool recordsAreEvents() const;
    ClientRecordScope(const ClientRecordScope&) = delete;
    ClientRecordScope& operator=(const ClientRecordScope&) = delete;
};

// The same through the quota of the request the thread serves (ClientRecordScope); written as it is elsewhere.
void logClientRecord(appkit::logger::SeverityLevel severity, const std::string& kind, const std::string& text,
                     bool sumNamesAddresses = false);

// The client address of the request the thread serves (ClientRecordScope); empty elsewhere.
std::string clientRecordAddress();

// The exception's full diagnostic text (throw location, type, details) escaped on one line, for DEBUG records.
std::string diagnosticForLog(const std::exception& e);

// What a peer's text (a device's error answer, a header value) may take in a log record or in an answer passed on.
inline constexpr std::size_t maxPeerTextBytes = 1024;

// A peer's text as it may be logged or passed on: its first maxPeerTextBytes bytes, on one line with backslashes
// and control bytes escaped (strings::escapedForLog), so that a device can neither flood the log nor forge lines.
std::string peerText(const std::string& text);

} // namespace http
