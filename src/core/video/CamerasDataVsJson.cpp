/*
 * Wraps the camera list in a JSON object under the single key "cameras" and unwraps it again,
 * leaving the list itself to the json helpers.
 */
#include "core/video/CamerasDataVsJson.h"

#include "json/JsonObject.h"

using qel::video::backend::core::CameraData;
using qel::video::backend::core::CamerasData;

QJsonValue ToJsonConverter<CamerasData>::convert(const CamerasData& value)
{
    return QJsonObject{{QStringLiteral("cameras"), json::toJson(value.cameras)}};
}

CamerasData FromJsonConverter<CamerasData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    CamerasData cameras;
    // An object without this key gives an empty camera list.
    cameras.cameras = json::fromObjectWithDefault<std::vector<CameraData>>(object, QStringLiteral("cameras"), {});
    return cameras;
}
