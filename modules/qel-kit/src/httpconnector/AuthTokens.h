#pragma once

#include "httpconnector/Token.h"

#include <QString>

#include <map>

namespace http {

// The answer of the login route, and one user's entry of the token cache.
struct AuthTokens
{
    Token accessToken;
    Token refreshToken;
};

// Token pairs by user name.
using UserTokens = std::map<QString, AuthTokens>;

} // namespace http
