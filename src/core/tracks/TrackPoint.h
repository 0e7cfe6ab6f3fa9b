#pragma once

#include "json/ConverterBase.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QJsonValue>

namespace qelcore {

// One measured point of a track, in the units the device reports.
struct TrackPoint
{
    struct Velocity
    {
        double vx = 0;
        double vy = 0;
        double vz = 0;
        double vrad = 0;   // radial
        double vfull = 0;  // full
    };

    struct Geometry
    {
        double x = 0;
        double y = 0;
        double z = 0;
        double distance = 0;
        double range = 0;
        double azimuth = 0;
        double elevation = 0;
    };

    // Amplitude and radar cross-section of the echo.
    struct Meter
    {
        double amplitude = 0;
        double rcs = 0;
    };

    QGeoCoordinate coord;
    QDateTime timestamp;
    Velocity velocity;
    Geometry geometry;
    Meter meter;
};

// Exact comparisons: NaN equals nothing.
bool operator==(const TrackPoint::Velocity& a, const TrackPoint::Velocity& b);
bool operator==(const TrackPoint::Geometry& a, const TrackPoint::Geometry& b);
bool operator==(const TrackPoint::Meter& a, const TrackPoint::Meter& b);
bool operator==(const TrackPoint& a, const TrackPoint& b);
bool operator!=(const TrackPoint& a, const TrackPoint& b);

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::TrackPoint>
{
    static QJsonValue convert(const qelcore::TrackPoint& point);
};

// Every member required; "timestamp" is ISO 8601 with milliseconds.
template <>
struct FromJsonConverter<qelcore::TrackPoint>
{
    static qelcore::TrackPoint get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<qelcore::TrackPoint::Geometry>
{
    static QJsonValue convert(const qelcore::TrackPoint::Geometry& geometry);
};

template <>
struct FromJsonConverter<qelcore::TrackPoint::Velocity>
{
    static qelcore::TrackPoint::Velocity get(const QJsonValue& value);
};

template <>
struct FromJsonConverter<qelcore::TrackPoint::Geometry>
{
    static qelcore::TrackPoint::Geometry get(const QJsonValue& value);
};

template <>
struct FromJsonConverter<qelcore::TrackPoint::Meter>
{
    static qelcore::TrackPoint::Meter get(const QJsonValue& value);
};
