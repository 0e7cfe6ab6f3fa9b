/*
 * Carries the login alone in both directions, so credentials that went through JSON come back
 * without their password, which the caller has to supply again.
 */
#include "httpconnector/CredentialsVsJson.h"

#include "json/JsonObject.h"

QJsonValue ToJsonConverter<http::Credentials>::convert(const http::Credentials& credentials)
{
    return QJsonObject{{QStringLiteral("login"), credentials.login}};
}

http::Credentials FromJsonConverter<http::Credentials>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    http::Credentials credentials;
    credentials.login = json::fromObject<QString>(object, QStringLiteral("login"));
    return credentials;
}
