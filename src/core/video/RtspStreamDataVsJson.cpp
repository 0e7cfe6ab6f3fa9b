/*
 * Converts an RTSP stream to and from one flat JSON object. The shared stream helpers handle the
 * common part, and the code here adds only "path".
 */
#include "core/video/RtspStreamDataVsJson.h"

#include "json/JsonObject.h"

using qel::video::backend::core::RtspStreamData;

QJsonValue ToJsonConverter<RtspStreamData>::convert(const RtspStreamData& value)
{
    QJsonObject object;
    qel::video::backend::core::detail::writeStream(value, object);
    // Goes into the object writeStream() was given, so the path sits beside the common members,
    // not in a nested object.
    object.insert(QStringLiteral("path"), json::toJson(value.path));
    return object;
}

RtspStreamData FromJsonConverter<RtspStreamData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    RtspStreamData stream;
    qel::video::backend::core::detail::readStream(object, stream);
    stream.path = json::fromObjectWithDefault<std::string>(object, QStringLiteral("path"), std::string());
    return stream;
}
