/*
 * Reads small pieces of HTTP header text and prepares what the HTTP side writes to the log: masked
 * JSON, one-line exception texts, and records of refusals and of events that clients cause. A
 * refusal picks its quota by server port, while a client record takes the quota it is given;
 * either way the quota is asked first and may hold the record back. The logClientRecord without a
 * quota finds quota, address and origin in a thread-local that ClientRecordScope fills and clears.
 * It therefore has to run on the thread that made the scope, while the scope lives.
 */
#include "httpconnector/HttpUtils.h"

#include "httpconnector/MemoryStream.h"

#include "log/BurstControl.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonValue>

#include <boost/core/demangle.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <typeinfo>

namespace http {

std::optional<std::uint64_t> decimalNumber(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. With value
        // 1844674407370955161 the digit 5 still passes and gives UINT64_MAX, while for the digit 6
        // the bound drops to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10)
        {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool listHoldsToken(std::string_view list, std::string_view token)
{
    // The bound is inclusive so that a start at the very end, as after a trailing comma, still
    // gives one empty element. The last element sets end to the list's size, so start then passes
    // it and the loop stops.
    for (std::size_t start = 0; start <= list.size();)
    {
        const std::size_t end = std::min(list.find(',', start), list.size());
        std::string_view element = list.substr(start, end - start);
        while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
        {
            element.remove_prefix(1);
        }
        while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
        {
            element.remove_suffix(1);
        }
        // The sizes must match first, because this form of std::equal reads as many characters of
        // the token as the element has.
        if (element.size() == token.size()
            && std::equal(element.begin(), element.end(), token.begin(), [](char a, char b) {
                   // std::tolower is undefined for negative values, which a plain char above 127
                   // may be; hence the casts.
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               }))
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

QString errorToString(int error)
{
    // By number rather than by the library's enumerators, so the table does not move with the library.
    switch (error)
    {
    case 0:
        return QStringLiteral("No error");
    case 2:
        return QStringLiteral("Connection error");
    case 3:
        return QStringLiteral("Bind IP address error");
    case 4:
        return QStringLiteral("Read error");
    case 5:
        return QStringLiteral("Write error");
    case 6:
        return QStringLiteral("Redirect count exceeded");
    case 7:
        return QStringLiteral("Call cancelled");
    case 8:
        return QStringLiteral("SSL connection error");
    case 9:
        return QStringLiteral("SSL certificate loading error");
    case 10:
        return QStringLiteral("SSL server verification error");
    case 11:
        return QStringLiteral("Unsupported multipart boundary chars error");
    case 12:
        return QStringLiteral("Compression error");
    case 13:
        return QStringLiteral("Connection timeout error");
    default:
        return QStringLiteral("Unknown error");
    }
}

namespace httputils_impl {

// Matches parts of names, so "accessToken" and "OLD_PASSWORD" are caught, and so is a harmless
// "tokenCount".
bool isSecretName(const QString& name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("secret"))
        || lower.contains(QLatin1String("token"));
}

// Recurses with maskedForLog. An array element has no name of its own, so only objects inside the
// array are masked by name: {"list":[{"token":"a"}]} keeps the list and masks the inner value.
// Under a secret name the whole array never gets here, since maskedForLog has replaced it already.
QJsonValue maskedValue(const QJsonValue& value)
{
    if (value.isObject()) {
        return maskedForLog(value.toObject());
    }
    if (value.isArray()) {
        QJsonArray masked;
        for (const QJsonValue& element : value.toArray()) {
            masked.append(maskedValue(element));
        }
        return masked;
    }
    return value;
}

} // namespace httputils_impl

QJsonObject maskedForLog(const QJsonObject& object)
{
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        masked.insert(it.key(), httputils_impl::isSecretName(it.key()) ? QJsonValue(QStringLiteral("***"))
                                                                       : httputils_impl::maskedValue(it.value()));
    }
    return masked;
}

std::string mediaType(const std::string& contentType)
{
    // Without a semicolon find gives npos, and substr then takes the whole text.
    std::string type = contentType.substr(0, contentType.find(';'));
    const auto notBlank = [](unsigned char c) { return std::isspace(c) == 0; };
    type.erase(type.begin(), std::find_if(type.begin(), type.end(), notBlank));
    // base() of the reverse iterator points just past the last character that is not blank. For a
    // text of blanks alone the line before has emptied the string, and this erases nothing.
    type.erase(std::find_if(type.rbegin(), type.rend(), notBlank).base(), type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

std::string exceptionSummaryForLog(const std::exception& e)
{
    // Only an exception that also derives from boost::exception can carry a ResponseMessage; for
    // others what() is the text.
    const auto* details = dynamic_cast<const boost::exception*>(&e);
    if (details == nullptr)
    {
        return strings::escapedForLog(e.what(), strings::maxLoggedTextBytes);
    }
    std::string type = boost::core::demangle(typeid(e).name());
    // What BOOST_THROW_EXCEPTION wraps the thrown class in.
    const std::string wrapper = "boost::wrapexcept<";
    // rfind from position 0 tests the prefix alone. The wrapper has 18 characters, so
    // "boost::wrapexcept<ns::Err>" with its 26 leaves 26 - 18 - 1 = 7, which is "ns::Err".
    if (type.rfind(wrapper, 0) == 0 && type.back() == '>')
    {
        type = type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
    }
    if (const std::string* message = boost::get_error_info<exception::http::ResponseMessage>(*details))
    {
        type += ": " + strings::escapedForLog(*message, strings::maxLoggedTextBytes);
    }
    return type;
}

std::string diagnosticForLog(const std::exception& e)
{
    return strings::escapedForLog(e.what(), maxLoggedDiagnosticBytes);
}

int requestServerPort(int localPort)
{
    if (localPort > 0)
    {
        return localPort;
    }
    int serverPort = 0;
    if (const MemoryStream* stream = MemoryStream::current())
    {
        std::string local;
        stream->get_local_ip_and_port(local, serverPort);
    }
    return serverPort;
}

void logRefusedRequest(const std::string& method, const std::string& path, int status, const std::string& reason,
                       const std::string& cause, const std::string& address, int serverPort, const std::string& kind,
                       appkit::logger::RecordQuota::Origin origin)
{
    using appkit::logger::SeverityLevel;
    using Origin = appkit::logger::RecordQuota::Origin;
    // Has to come before refusalQuota, which is chosen by port: a caller that gives no port would
    // otherwise count under 0 instead of the port being served.
    serverPort = requestServerPort(serverPort);
    // What the client sent is its own doing, whatever the status. A failure of the service's own is an ERROR, and
    // so is a 503 of the front, the service short of room for a crowd.
    const bool failed = status >= 500 && (origin == Origin::Event || status == 503);
    const std::string statusText = std::to_string(status) + " ";
    const char* const heading = failed ? "Request failed: " : "Request refused: ";
    // A 500 with origin Client is thus a WARNING, a 500 with origin Event and a 503 of either
    // origin are an ERROR, and a 404 stays a WARNING even as an Event.
    const SeverityLevel severity = failed ? SeverityLevel::ERROR : SeverityLevel::WARNING;
    const std::string escapedReason = strings::escapedForLog(reason, strings::maxLoggedTextBytes);
    appkit::logger::RecordQuota::Summary summary{severity, heading + statusText + escapedReason, address};
    if (!kind.empty())
    {
        summary.kind = heading + statusText + kind;
    }
    // Counted under the kind: a reason may hold what the client sent.
    const appkit::logger::RecordQuota::Pass pass = appkit::logger::refusalQuota(serverPort).check(
        statusText + (kind.empty() ? reason : kind) + " " + address, summary, origin);
    if (!pass.passes)
    {
        return;
    }
    // Put together after the quota's answer, so a record held back does not pay for escaping the
    // method and path.
    std::string request = strings::escapedForLog(method, strings::maxLoggedTextBytes) + " "
                          + strings::escapedForLog(path, strings::maxLoggedTextBytes) + " " + statusText
                          + escapedReason;
    if (pass.heldBack > 0)
    {
        request += " (" + std::to_string(pass.heldBack) + " more from " + address + " not logged)";
    }
    // A refusal drops the cause; only a failure shows it.
    if (!failed)
    {
        APPKIT_LOG(severity) << heading << request;
        return;
    }
    APPKIT_LOG(severity) << heading << request << (cause.empty() ? "" : " (" + cause + ")");
}

// The text goes into the record as it stands, so a caller escapes what a client sent before
// building it, as LoginBrake does. The key is kind and address, never the text, so varying texts
// share one count.
void logClientRecord(appkit::logger::RecordQuota& quota, appkit::logger::SeverityLevel severity,
                     const std::string& kind, const std::string& address, const std::string& text,
                     appkit::logger::RecordQuota::Origin origin, bool sumNamesAddresses)
{
    appkit::logger::RecordQuota::Summary summary{severity, kind, address};
    summary.namesAddresses = sumNamesAddresses;
    const appkit::logger::RecordQuota::Pass pass = quota.check(kind + " " + address, summary, origin);
    if (!pass.passes)
    {
        return;
    }
    if (pass.heldBack == 0)
    {
        APPKIT_LOG(severity) << text;
        return;
    }
    APPKIT_LOG(severity) << text << " (" << pass.heldBack << " more from " << address << " not logged)";
}

namespace httputils_impl {

struct ClientRecordsOfRequest
{
    // Not owned: the quota has to outlive the scope. Null means that the thread has no scope.
    appkit::logger::RecordQuota* quota = nullptr;
    std::string address;
    bool events = false;
};

// One per thread, so requests served at the same time on different threads do not see each other's
// address or quota.
thread_local ClientRecordsOfRequest clientRecords;

} // namespace httputils_impl

// Overwrites what the thread held instead of stacking it. A second scope inside the first would
// replace its values, and its end would leave the outer one with none.
ClientRecordScope::ClientRecordScope(appkit::logger::RecordQuota& quota, std::string address)
{
    httputils_impl::clientRecords = {&quota, std::move(address), false};
}

// The scope object has no state of its own: this changes the calling thread's values, so it must
// be called on the thread that made the scope.
void ClientRecordScope::recordAsEvents(bool events)
{
    httputils_impl::clientRecords.events = events;
}

bool ClientRecordScope::recordsAreEvents() const
{
    return httputils_impl::clientRecords.events;
}

ClientRecordScope::~ClientRecordScope()
{
    // Sets the quota back to null, so a later record on this thread neither reaches a quota that
    // may be gone nor counts for the previous client.
    httputils_impl::clientRecords = {};
}

void logClientRecord(appkit::logger::SeverityLevel severity, const std::string& kind, const std::string& text,
                     bool sumNamesAddresses)
{
    const httputils_impl::ClientRecordsOfRequest& current = httputils_impl::clientRecords;
    // Outside a scope there is no address to count under, so the record is written without a
    // quota.
    if (current.quota == nullptr)
    {
        APPKIT_LOG(severity) << text;
        return;
    }
    logClientRecord(*current.quota, severity, kind, current.address, text,
                    current.events ? appkit::logger::RecordQuota::Origin::Event
                                   : appkit::logger::RecordQuota::Origin::Client,
                    sumNamesAddresses);
}

std::string clientRecordAddress()
{
    return httputils_impl::clientRecords.address;
}

std::string peerText(const std::string& text)
{
    return strings::escapedForLog(text, maxPeerTextBytes);
}

} // namespace http
