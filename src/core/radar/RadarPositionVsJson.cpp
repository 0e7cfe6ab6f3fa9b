/*
 * Converts a position to a JSON object and back, leaving the coordinate to the converter for
 * QGeoCoordinate. Both keys are read without a default; whether a whole position may be absent is
 * for the caller to decide.
 */
#include "core/radar/RadarPositionVsJson.h"

#include "core/geo/QtGeoJson.h"

#include "json/JsonObject.h"

QJsonValue ToJsonConverter<vigrel::RadarPosition>::convert(const vigrel::RadarPosition& position)
{
    return QJsonObject{
        {QStringLiteral("coordinate"), json::toJson(position.coordinate)},
        {QStringLiteral("azimuth"), position.azimuth},
    };
}

vigrel::RadarPosition FromJsonConverter<vigrel::RadarPosition>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    vigrel::RadarPosition position;
    position.coordinate = json::fromObject<QGeoCoordinate>(object, QStringLiteral("coordinate"));
    position.azimuth = json::fromObject<double>(object, QStringLiteral("azimuth"));
    return position;
}
