#pragma once

#include "json/ConverterBase.h"

#include <QGeoCoordinate>
#include <QGeoPolygon>
#include <QJsonValue>

// {"latitude", "longitude", "altitude"}; a missing altitude (NaN) becomes null in JSON text.
template <>
struct ToJsonConverter<QGeoCoordinate>
{
    static QJsonValue convert(const QGeoCoordinate& coordinate);
};

// "latitude" and "longitude" required numbers, "altitude" optional (0 when absent or null).
template <>
struct FromJsonConverter<QGeoCoordinate>
{
    static QGeoCoordinate get(const QJsonValue& value);
};

// An array of the outer path's vertices; holes are neither written nor read.
template <>
struct ToJsonConverter<QGeoPolygon>
{
    static QJsonValue convert(const QGeoPolygon& polygon);
};

template <>
struct FromJsonConverter<QGeoPolygon>
{
    static QGeoPolygon get(const QJsonValue& value);
};
