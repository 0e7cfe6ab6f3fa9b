/*
 * Converts a stored source to and from JSON, with its identity, two endpoints and camera streams.
 * The endpoints and stream elements are left to their own converters. Writing and reading must
 * agree on the keys: a renamed key would not fail on reading but fall back to the default, and the
 * stored value would be lost unnoticed.
 */
#include "core/archive/SourceSettingsVsJson.h"

#include "httpconnector/ConnectionSettingsVsJson.h"
#include "json/JsonObject.h"

using qel::archive::core::SourceCameraStreamSettings;
using qel::archive::core::SourceSettings;

QJsonValue ToJsonConverter<SourceSettings>::convert(const SourceSettings& value)
{
    // Writes every member, even an empty one. The std::string name and the nested structs go
    // through json::toJson, as QJsonValue can't be built from them directly.
    return QJsonObject{
        {QStringLiteral("id"), value.id},
        {QStringLiteral("name"), json::toJson(value.name)},
        {QStringLiteral("device_id"), value.deviceId},
        {QStringLiteral("http"), json::toJson(value.http)},
        {QStringLiteral("broadcast"), json::toJson(value.broadcast)},
        {QStringLiteral("streams"), json::toJson(value.streams)},
    };
}

// Every member is optional: an incomplete source reads with empty values, and its
// owner decides whether it is usable.
SourceSettings FromJsonConverter<SourceSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourceSettings settings;
    settings.id = json::fromObjectWithDefault<QString>(object, QStringLiteral("id"), QString());
    settings.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), std::string());
    settings.deviceId = json::fromObjectWithDefault<QString>(object, QStringLiteral("device_id"), QString());
    // An absent "http" gives a default-built endpoint; "broadcast" is read apart from it, so one
    // can be present without the other.
    settings.http = json::fromObjectWithDefault(object, QStringLiteral("http"), http::ConnectionSettings{});
    settings.broadcast = json::fromObjectWithDefault(object, QStringLiteral("broadcast"), http::ConnectionSettings{});
    // With no "streams" member the source has an empty list, not an error.
    settings.streams =
        json::fromObjectWithDefault<std::vector<SourceCameraStreamSettings>>(object, QStringLiteral("streams"), {});
    return settings;
}
