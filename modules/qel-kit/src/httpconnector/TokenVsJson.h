#pragma once

#include "httpconnector/AuthTokens.h"
#include "httpconnector/Token.h"

#include "json/JsonConverter.h"

namespace http {

// The forms below against a given clock; the converters use the system clocks.
QJsonValue tokenToJson(const Token& token, const TokenClock& clock);
Token tokenFromJson(const QJsonValue& value, const TokenClock& clock);
QJsonValue authTokensToJson(const AuthTokens& tokens, const TokenClock& clock);
AuthTokens authTokensFromJson(const QJsonValue& value, const TokenClock& clock);
QJsonValue userTokensToJson(const UserTokens& users, const TokenClock& clock);
UserTokens userTokensFromJson(const QJsonValue& value, const TokenClock& clock);

} // namespace http

// {"value": text, "secs_from_epoch": expiry as wall-clock Unix seconds}; both required.
template <>
struct ToJsonConverter<http::Token>
{
    static QJsonValue convert(const http::Token& token);
};

template <>
struct FromJsonConverter<http::Token>
{
    static http::Token get(const QJsonValue& value);
};

// {"access_token": Token, "refresh_token": Token}; both required.
template <>
struct ToJsonConverter<http::AuthTokens>
{
    static QJsonValue convert(const http::AuthTokens& tokens);
};

template <>
struct FromJsonConverter<http::AuthTokens>
{
    static http::AuthTokens get(const QJsonValue& value);
};

// One member per user; members that cannot be read are dropped.
template <>
struct ToJsonConverter<http::UserTokens>
{
    static QJsonValue convert(const http::UserTokens& users);
};

template <>
struct FromJsonConverter<http::UserTokens>
{
    static http::UserTokens get(const QJsonValue& value);
};
