#pragma once

#include "json/ConverterBase.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QJsonValue>
#include <QtNumeric>

namespace qelcore {

// One measured point of a track, in the units the device reports.
struct TrackPoint
{
    // The point's place: a QGeoCoordinate's latitude, longitude and altitude held in the point itself (a
    // QGeoCoordinate allocates its values apart, one allocation a point), read, compared and converted as that
    // QGeoCoordinate would be. Made from one implicitly, so that a point takes a QGeoCoordinate as before.
    class Coordinate
    {
    public:
        // Invalid, as QGeoCoordinate().
        Coordinate() = default;
        Coordinate(const QGeoCoordinate& coordinate);

        double latitude() const { return m_latitude; }
        double longitude() const { return m_longitude; }
        double altitude() const { return m_altitude; }
        void setLatitude(double latitude) { m_latitude = latitude; }
        void setLongitude(double longitude) { m_longitude = longitude; }
        void setAltitude(double altitude) { m_altitude = altitude; }
        bool isValid() const;
        QGeoCoordinate::CoordinateType type() const;

        // The same three values, none checked again.
        QGeoCoordinate toGeoCoordinate() const;

    private:
        double m_latitude = qQNaN();
        double m_longitude = qQNaN();
        double m_altitude = qQNaN();
    };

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

    Coordinate coord;
    QDateTime timestamp;
    Velocity velocity;
    Geometry geometry;
    Meter meter;
};

// As QGeoCoordinate compares: fuzzily, NaN equal to NaN.
bool operator==(const TrackPoint::Coordinate& a, const TrackPoint::Coordinate& b);
bool operator!=(const TrackPoint::Coordinate& a, const TrackPoint::Coordinate& b);

// Exact comparisons: NaN equals nothing.
bool operator==(const TrackPoint::Velocity& a, const TrackPoint::Velocity& b);
bool operator==(const TrackPoint::Geometry& a, const TrackPoint::Geometry& b);
bool operator==(const TrackPoint::Meter& a, const TrackPoint::Meter& b);
bool operator==(const TrackPoint& a, const TrackPoint& b);
bool operator!=(const TrackPoint& a, const TrackPoint& b);

} // namespace qelcore

// Its members are values or one shared pointer: a vector of points may move them with their bytes.
Q_DECLARE_TYPEINFO(qelcore::TrackPoint, Q_MOVABLE_TYPE);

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
