#pragma once

#include "httpconnector/AuthTokens.h"
#include "httpconnector/Credentials.h"

#include <QString>

namespace http {

// The login route's authority: a token pair for a password, a new access token for a refresh token.
class AuthenticateMethod
{
public:
    virtual ~AuthenticateMethod() = default;
    virtual AuthTokens getTokens(const Credentials& credentials) = 0;
    virtual AuthTokens getTokens(const QString& refreshToken) = 0;
};

} // namespace http
