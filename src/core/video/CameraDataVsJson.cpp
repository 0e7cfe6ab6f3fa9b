/*
 * Converts a camera to a JSON object with the keys "id", "name" and "streams", and back. Both
 * directions must use the same keys, or a written camera would lose members when read.
 */
#include "core/video/CameraDataVsJson.h"

#include "json/JsonObject.h"

using qel::video::backend::core::CameraData;
using qel::video::backend::core::RtspStreamData;

QJsonValue ToJsonConverter<CameraData>::convert(const CameraData& value)
{
    return QJsonObject{
        {QStringLiteral("id"), json::toJson(value.id)},
        {QStringLiteral("name"), json::toJson(value.name)},
        {QStringLiteral("streams"), json::toJson(value.streams)},
    };
}

CameraData FromJsonConverter<CameraData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    CameraData camera;
    camera.id = json::fromObjectWithDefault<std::string>(object, QStringLiteral("id"), std::string());
    camera.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), std::string());
    // Without a "streams" key the camera gets an empty list, just as a missing id or name becomes
    // an empty string.
    camera.streams =
        json::fromObjectWithDefault<std::vector<RtspStreamData>>(object, QStringLiteral("streams"), {});
    return camera;
}
