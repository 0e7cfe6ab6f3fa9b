#pragma once

#include "httpconnector/AuthTokens.h"
#include "httpconnector/AuthType.h"
#include "httpconnector/Credentials.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace http {

// A parsed Authorization header: the part after the scheme, and the scheme.
struct AuthHeaderData
{
    QString value;
    AuthType::Value type = AuthType::Unknown;
};

// "<scheme> <value>"; failures are exception::http::Exception with status 400 or 406 and the text for
// the client.
AuthHeaderData parseAuthHeaderParams(const std::string& header);

// The Base64 "login:password" of a Basic header, split at its first ":" so a password may hold ":".
// An empty login or password is refused with 400, a zero byte anywhere with 401 "Authentication failed".
Credentials parseBasicAuthData(const QString& data);

// The JSON body of a login answer with both tokens.
AuthTokens parseAuthResponseBody(const QByteArray& body);

} // namespace http
