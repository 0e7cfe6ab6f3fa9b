/*
 * Takes apart the login's Authorization header and reads its JSON answer. A header is first split
 * into scheme and value, and a Basic value is then decoded into login and password.
 */
#include "httpconnector/AuthUtils.h"

#include "httpconnector/TokenVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "qttypes/Exceptions.h"

#include <QStringList>

namespace http {

namespace {

// Does not return, so the callers go on after their checks without an else.
[[noreturn]] void refuseAuth(HttpCode status, const char* message)
{
    BOOST_THROW_EXCEPTION(exception::http::Exception() << exception::http::ResponseStatus(status)
                                                       << exception::http::ResponseMessage(message));
}

} // namespace

AuthHeaderData parseAuthHeaderParams(const std::string& header)
{
    if (header.empty())
    {
        refuseAuth(HttpCode::BadRequest, "Empty auth header");
    }
    // Empty parts are skipped, so several spaces between scheme and value do no harm, while a
    // third word makes the header incomplete.
    const QStringList parts =
        QString::fromUtf8(header.data(), static_cast<int>(header.size())).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
    {
        refuseAuth(HttpCode::BadRequest, "Auth header not complete");
    }
    const AuthType::Value type = AuthType::fromString(parts.at(0));
    if (type == AuthType::Unknown)
    {
        refuseAuth(HttpCode::NotAcceptable, "Auth type not supported");
    }
    return {parts.at(1), type};
}

Credentials parseBasicAuthData(const QString& data)
{
    const QByteArray decoded = QByteArray::fromBase64(data.toLatin1());
    // A password is hashed as a C string: one cut at a zero byte would match the part before it.
    if (decoded.contains('\0'))
    {
        refuseAuth(HttpCode::Unauthorized, "Authentication failed");
    }
    const QString text = QString::fromUtf8(decoded);
    const int colon = text.indexOf(QLatin1Char(':'));
    // For "ann:a:b" the colon is at 3 and the password is "a:b". ":x" has it at 0 and "ann:" at
    // the last place, so both are refused.
    if (colon <= 0 || colon == text.size() - 1)
    {
        refuseAuth(HttpCode::BadRequest, "Basic auth parameters not complete");
    }
    return {text.left(colon), text.mid(colon + 1)};
}

AuthTokens parseAuthResponseBody(const QByteArray& body)
{
    return FromJsonConverter<AuthTokens>::get(json::fromByteArray(body));
}

} // namespace http
