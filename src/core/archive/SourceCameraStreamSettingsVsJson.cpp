/*
 * Converts one recorded camera stream's settings to and from JSON, leaving the nested "stream" and
 * "rtsp" parts to their own converters.
 */
#include "core/archive/SourceCameraStreamSettingsVsJson.h"

#include "core/properties/RtspEntrySettingsVsJson.h"
#include "core/video/StreamDataVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SourceCameraStreamSettings;

QJsonValue ToJsonConverter<SourceCameraStreamSettings>::convert(const SourceCameraStreamSettings& value)
{
    return QJsonObject{
        {QStringLiteral("stream"), json::toJson(value.stream)},
        {QStringLiteral("rtsp"), json::toJson(value.rtsp)},
    };
}

SourceCameraStreamSettings FromJsonConverter<SourceCameraStreamSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourceCameraStreamSettings settings;
    // The fallback is the member's own value in the newly built struct, so an absent "stream"
    // keeps the defaults of StreamData. The same holds for "rtsp" below.
    settings.stream = json::fromObjectWithDefault(object, QStringLiteral("stream"), settings.stream);
    settings.rtsp = json::fromObjectWithDefault(object, QStringLiteral("rtsp"), settings.rtsp);
    return settings;
}
