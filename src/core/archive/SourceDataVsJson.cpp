/*
 * Converts the record of a source, as the API reports it, to and from JSON. Writing puts out all
 * five members, even empty ones; reading gives each a default, so an empty object yields empty
 * texts and no streams.
 */
#include "core/archive/SourceDataVsJson.h"

#include "core/video/StreamDataVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SourceData;
using qel::video::backend::core::StreamData;

QJsonValue ToJsonConverter<SourceData>::convert(const SourceData& value)
{
    // QString members go in directly, while the std::string ones need json::toJson because
    // QJsonValue has no constructor for std::string.
    return QJsonObject{
        {QStringLiteral("id"), value.id},
        {QStringLiteral("name"), json::toJson(value.name)},
        {QStringLiteral("device_id"), value.deviceId},
        {QStringLiteral("host"), json::toJson(value.host)},
        {QStringLiteral("streams"), json::toJson(value.streams)},
    };
}

SourceData FromJsonConverter<SourceData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourceData data;
    data.id = json::fromObjectWithDefault<QString>(object, QStringLiteral("id"), QString());
    data.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), std::string());
    data.deviceId = json::fromObjectWithDefault<QString>(object, QStringLiteral("device_id"), QString());
    data.host = json::fromObjectWithDefault<std::string>(object, QStringLiteral("host"), std::string());
    // The element type is spelled out because the empty braces used as the default have no type of
    // their own. An absent list reads as no streams.
    data.streams = json::fromObjectWithDefault<std::vector<StreamData>>(object, QStringLiteral("streams"), {});
    return data;
}
