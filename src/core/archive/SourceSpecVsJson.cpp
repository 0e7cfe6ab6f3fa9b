/*
 * Converts a request about a source to and from JSON. The two directions are not mirror images:
 * the credentials converter leaves the password out, so a request written and read back has an
 * empty one.
 */
#include "core/archive/SourceSpecVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SourceCredentials;
using qel::archive::core::SourceSpec;

QJsonValue ToJsonConverter<SourceSpec>::convert(const SourceSpec& value)
{
    return QJsonObject{
        {QStringLiteral("name"), value.name},
        {QStringLiteral("host"), value.host},
        {QStringLiteral("credentials"), json::toJson(value.credentials)},
    };
}

SourceSpec FromJsonConverter<SourceSpec>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourceSpec spec;
    spec.name = json::fromObject<QString>(object, QStringLiteral("name"));
    spec.host = json::fromObject<QString>(object, QStringLiteral("host"));
    // Reads the nested object through the credentials converter, which takes the device login and
    // an optional password.
    spec.credentials = json::fromObject<SourceCredentials>(object, QStringLiteral("credentials"));
    return spec;
}
