/*
 * Converts a zone to and from a JSON object, delegating the area and the colour to their own
 * converters. Reading requires an object and builds the zone through its constructor, so
 * visibility starts at its default of true.
 */
#include "core/geo/BlankZoneVsJson.h"

#include "core/geo/QtGeoJson.h"
#include "core/geo/QtGuiJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::geo::core::BlankZone;

QJsonValue ToJsonConverter<BlankZone>::convert(const BlankZone& zone)
{
    QJsonObject object;
    object.insert(QStringLiteral("area"), json::toJson(zone.area()));
    object.insert(QStringLiteral("color"), json::toJson(zone.color()));
    return object;
}

BlankZone FromJsonConverter<BlankZone>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    const auto area = json::fromObject<QGeoPolygon>(object, QStringLiteral("area"));
    const auto color = json::fromObject<QColor>(object, QStringLiteral("color"));
    return BlankZone(area, color);
}
