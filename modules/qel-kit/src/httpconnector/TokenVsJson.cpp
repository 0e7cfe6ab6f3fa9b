/*
 * Writes tokens, token pairs and per-user maps of pairs as JSON and reads them back. Each level
 * builds on the one below: users call the pair functions, and those call the token functions,
 * where the expiry changes between steady time and Unix seconds. One clock is handed down through
 * all levels, and the converters at the end supply the system one. A read error in a token or pair
 * leaves as an exception; only the user map catches it, entry by entry.
 */
#include "httpconnector/TokenVsJson.h"

#include "json/JsonObject.h"

#include <exception>

namespace http {

QJsonValue tokenToJson(const Token& token, const TokenClock& clock)
{
    // A JSON number is a double here, which holds whole seconds exactly up to 2^53.
    return QJsonObject{
        {QStringLiteral("value"), token.value},
        {QStringLiteral("secs_from_epoch"), static_cast<double>(toUnixSeconds(token.expiry, clock))},
    };
}

Token tokenFromJson(const QJsonValue& value, const TokenClock& clock)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Token token;
    token.value = json::fromObject<QString>(object, QStringLiteral("value"));
    const double seconds = json::fromObject<double>(object, QStringLiteral("secs_from_epoch"));
    // The cast drops any fraction, so 1090.9 reads as 1090. Since writing rounds down too, a token
    // read back may expire up to a second earlier than the one saved and need not compare equal to
    // it.
    token.expiry = fromUnixSeconds(static_cast<qint64>(seconds), clock);
    return token;
}

QJsonValue authTokensToJson(const AuthTokens& tokens, const TokenClock& clock)
{
    return QJsonObject{
        {QStringLiteral("access_token"), tokenToJson(tokens.accessToken, clock)},
        {QStringLiteral("refresh_token"), tokenToJson(tokens.refreshToken, clock)},
    };
}

AuthTokens authTokensFromJson(const QJsonValue& value, const TokenClock& clock)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    AuthTokens tokens;
    tokens.accessToken = json::withKeyPath(QStringLiteral("access_token"), [&] {
        const QJsonValue member = object.value(QStringLiteral("access_token"));
        // Undefined means the key is absent; a null that is present goes on to tokenFromJson
        // instead.
        if (member.isUndefined())
        {
            BOOST_THROW_EXCEPTION(exception::json::MissingNode());
        }
        return tokenFromJson(member, clock);
    });
    tokens.refreshToken = json::withKeyPath(QStringLiteral("refresh_token"), [&] {
        const QJsonValue member = object.value(QStringLiteral("refresh_token"));
        if (member.isUndefined())
        {
            BOOST_THROW_EXCEPTION(exception::json::MissingNode());
        }
        return tokenFromJson(member, clock);
    });
    return tokens;
}

QJsonValue userTokensToJson(const UserTokens& users, const TokenClock& clock)
{
    QJsonObject object;
    for (const auto& [user, tokens] : users)
    {
        object.insert(user, authTokensToJson(tokens, clock));
    }
    return object;
}

UserTokens userTokensFromJson(const QJsonValue& value, const TokenClock& clock)
{
    // Outside the try below, so an exception thrown for the outer value reaches the caller instead
    // of giving an empty map.
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    UserTokens users;
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        try
        {
            // The pair is read in full before emplace runs, so a failure in either token leaves no
            // half-filled entry for that user.
            users.emplace(it.key(), authTokensFromJson(it.value(), clock));
        }
        catch (const std::exception&)
        {
            // An unreadable entry costs that user a new login, never the others' tokens.
        }
    }
    return users;
}

} // namespace http

QJsonValue ToJsonConverter<http::Token>::convert(const http::Token& token)
{
    return http::tokenToJson(token, http::TokenClock::system());
}

http::Token FromJsonConverter<http::Token>::get(const QJsonValue& value)
{
    return http::tokenFromJson(value, http::TokenClock::system());
}

QJsonValue ToJsonConverter<http::AuthTokens>::convert(const http::AuthTokens& tokens)
{
    return http::authTokensToJson(tokens, http::TokenClock::system());
}

http::AuthTokens FromJsonConverter<http::AuthTokens>::get(const QJsonValue& value)
{
    return http::authTokensFromJson(value, http::TokenClock::system());
}

QJsonValue ToJsonConverter<http::UserTokens>::convert(const http::UserTokens& users)
{
    return http::userTokensToJson(users, http::TokenClock::system());
}

http::UserTokens FromJsonConverter<http::UserTokens>::get(const QJsonValue& value)
{
    return http::userTokensFromJson(value, http::TokenClock::system());
}
