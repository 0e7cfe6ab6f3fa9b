/*
 * Maps coordinates and polygons to JSON and back. A polygon is handled as the list of its outer
 * vertices, each passing through the coordinate converters, so both share one vertex format.
 */
#include "core/geo/QtGeoJson.h"

#include "json/JsonConverter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

QJsonValue ToJsonConverter<QGeoCoordinate>::convert(const QGeoCoordinate& coordinate)
{
    QJsonObject object;
    object.insert(QStringLiteral("latitude"), coordinate.latitude());
    object.insert(QStringLiteral("longitude"), coordinate.longitude());
    object.insert(QStringLiteral("altitude"), coordinate.altitude());
    return object;
}

QGeoCoordinate FromJsonConverter<QGeoCoordinate>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    const auto latitude = json::fromObject<double>(object, QStringLiteral("latitude"));
    const auto longitude = json::fromObject<double>(object, QStringLiteral("longitude"));
    // Writing NaN and reading the resulting null text gives 0, so a missing altitude does not
    // survive the round trip.
    const auto altitude = json::fromObjectWithDefault<double>(object, QStringLiteral("altitude"), 0.0);
    // Out-of-range numbers, such as latitude 95, give an invalid coordinate rather than a failure.
    return QGeoCoordinate(latitude, longitude, altitude);
}

QJsonValue ToJsonConverter<QGeoPolygon>::convert(const QGeoPolygon& polygon)
{
    return json::toJson(polygon.path());
}

QGeoPolygon FromJsonConverter<QGeoPolygon>::get(const QJsonValue& value)
{
    return QGeoPolygon(FromJsonConverter<QList<QGeoCoordinate>>::get(value));
}
