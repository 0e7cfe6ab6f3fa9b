/*
 * Implements the stored coordinate of a track point, the comparisons of a point and its parts, and
 * their JSON conversions. The coordinate keeps three plain numbers and builds a temporary
 * QGeoCoordinate whenever Qt's rules for validity, type or equality are needed. A point is
 * compared and read part by part, each part through its own operator or converter. The writer and
 * the reader must use the same member names and time format, since the reader requires what the
 * writer puts.
 */
#include "core/tracks/TrackPoint.h"

#include "core/geo/QtGeoJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

#include <tuple>

namespace qelcore {

// Copies the values as they are, without a validity check, so an invalid coordinate stays invalid
// with the same numbers.
TrackPoint::Coordinate::Coordinate(const QGeoCoordinate& coordinate)
    : m_latitude(coordinate.latitude())
    , m_longitude(coordinate.longitude())
    , m_altitude(coordinate.altitude())
{
}

bool TrackPoint::Coordinate::isValid() const
{
    // Asking QGeoCoordinate keeps the range rules in one place: latitude within 90 degrees and
    // longitude within 180 degrees either way. The altitude plays no part.
    return toGeoCoordinate().isValid();
}

QGeoCoordinate::CoordinateType TrackPoint::Coordinate::type() const
{
    // A valid position whose altitude is NaN is two-dimensional; with an altitude it is
    // three-dimensional.
    return toGeoCoordinate().type();
}

QGeoCoordinate TrackPoint::Coordinate::toGeoCoordinate() const
{
    // The setters keep what they are given, as the values were kept when this was made from a QGeoCoordinate.
    QGeoCoordinate coordinate;
    // The constructor that takes the numbers would discard all of them for a latitude such as 95,
    // whereas the setters store it.
    coordinate.setLatitude(m_latitude);
    coordinate.setLongitude(m_longitude);
    coordinate.setAltitude(m_altitude);
    return coordinate;
}

bool operator==(const TrackPoint::Coordinate& a, const TrackPoint::Coordinate& b)
{
    // Qt's comparison also ignores the longitude when the latitude is 90 or -90 degrees, so two
    // poles with different longitudes are equal. Comparing the three members directly would lose
    // this.
    return a.toGeoCoordinate() == b.toGeoCoordinate();
}

bool operator!=(const TrackPoint::Coordinate& a, const TrackPoint::Coordinate& b)
{
    return !(a == b);
}

bool operator==(const TrackPoint::Velocity& a, const TrackPoint::Velocity& b)
{
    // The tuples hold references, so nothing is copied. A field added to Velocity must be added to
    // both sides, or differences in it go unnoticed.
    return std::tie(a.vx, a.vy, a.vz, a.vrad, a.vfull) == std::tie(b.vx, b.vy, b.vz, b.vrad, b.vfull);
}

bool operator==(const TrackPoint::Geometry& a, const TrackPoint::Geometry& b)
{
    return std::tie(a.x, a.y, a.z, a.distance, a.range, a.azimuth, a.elevation)
        == std::tie(b.x, b.y, b.z, b.distance, b.range, b.azimuth, b.elevation);
}

bool operator==(const TrackPoint::Meter& a, const TrackPoint::Meter& b)
{
    return a.amplitude == b.amplitude && a.rcs == b.rcs;
}

bool operator==(const TrackPoint& a, const TrackPoint& b)
{
    // The coordinate is compared fuzzily and the measurements exactly. A point with a NaN
    // measurement is therefore unequal even to itself, while a NaN coordinate does not have that
    // effect.
    return a.coord == b.coord && a.velocity == b.velocity && a.geometry == b.geometry && a.meter == b.meter
        && a.timestamp == b.timestamp;
}

bool operator!=(const TrackPoint& a, const TrackPoint& b)
{
    // Being the negation of equality, this is true for a point with a NaN measurement compared
    // with itself.
    return !(a == b);
}

} // namespace qelcore

using qelcore::TrackPoint;

QJsonValue ToJsonConverter<TrackPoint::Geometry>::convert(const TrackPoint::Geometry& geometry)
{
    // QJsonObject keeps its members sorted by name, so the order of these inserts does not show in
    // the output.
    QJsonObject object;
    object.insert(QStringLiteral("x"), geometry.x);
    object.insert(QStringLiteral("y"), geometry.y);
    object.insert(QStringLiteral("z"), geometry.z);
    object.insert(QStringLiteral("distance"), geometry.distance);
    object.insert(QStringLiteral("range"), geometry.range);
    object.insert(QStringLiteral("azimuth"), geometry.azimuth);
    object.insert(QStringLiteral("elevation"), geometry.elevation);
    return object;
}

QJsonValue ToJsonConverter<TrackPoint>::convert(const TrackPoint& point)
{
    // Velocity and meter are built here, while the geometry goes through its own converter, which
    // can also be used without a point.
    QJsonObject velocity;
    velocity.insert(QStringLiteral("vx"), point.velocity.vx);
    velocity.insert(QStringLiteral("vy"), point.velocity.vy);
    velocity.insert(QStringLiteral("vz"), point.velocity.vz);
    velocity.insert(QStringLiteral("vrad"), point.velocity.vrad);
    velocity.insert(QStringLiteral("vfull"), point.velocity.vfull);

    QJsonObject meter;
    meter.insert(QStringLiteral("amplitude"), point.meter.amplitude);
    meter.insert(QStringLiteral("rcs"), point.meter.rcs);

    QJsonObject object;
    // The position is written through the converter for QGeoCoordinate, so its JSON form is
    // settled there and not by the three stored numbers.
    object.insert(QStringLiteral("coord"), json::toJson(point.coord.toGeoCoordinate()));
    // The reader asks for this same format, so the two must be changed together.
    object.insert(QStringLiteral("timestamp"), point.timestamp.toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("velocity"), velocity);
    object.insert(QStringLiteral("geometry"), json::toJson(point.geometry));
    object.insert(QStringLiteral("meter"), meter);
    return object;
}

TrackPoint::Velocity FromJsonConverter<TrackPoint::Velocity>::get(const QJsonValue& value)
{
    // The value is first read as an object; the numbers are then taken by name, so their order in
    // the JSON does not matter.
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackPoint::Velocity velocity;
    velocity.vx = json::fromObject<double>(object, QStringLiteral("vx"));
    velocity.vy = json::fromObject<double>(object, QStringLiteral("vy"));
    velocity.vz = json::fromObject<double>(object, QStringLiteral("vz"));
    velocity.vrad = json::fromObject<double>(object, QStringLiteral("vrad"));
    velocity.vfull = json::fromObject<double>(object, QStringLiteral("vfull"));
    return velocity;
}

TrackPoint::Geometry FromJsonConverter<TrackPoint::Geometry>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackPoint::Geometry geometry;
    geometry.x = json::fromObject<double>(object, QStringLiteral("x"));
    geometry.y = json::fromObject<double>(object, QStringLiteral("y"));
    geometry.z = json::fromObject<double>(object, QStringLiteral("z"));
    geometry.distance = json::fromObject<double>(object, QStringLiteral("distance"));
    geometry.range = json::fromObject<double>(object, QStringLiteral("range"));
    geometry.azimuth = json::fromObject<double>(object, QStringLiteral("azimuth"));
    geometry.elevation = json::fromObject<double>(object, QStringLiteral("elevation"));
    return geometry;
}

TrackPoint::Meter FromJsonConverter<TrackPoint::Meter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackPoint::Meter meter;
    meter.rcs = json::fromObject<double>(object, QStringLiteral("rcs"));
    meter.amplitude = json::fromObject<double>(object, QStringLiteral("amplitude"));
    return meter;
}

TrackPoint FromJsonConverter<TrackPoint>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackPoint point;
    // Read as a QGeoCoordinate and stored through the implicit Coordinate constructor, which
    // copies the three values.
    point.coord = json::fromObject<QGeoCoordinate>(object, QStringLiteral("coord"));
    // The format is passed explicitly because it has to match the one used in the writer.
    point.timestamp = json::fromObjectWithFormat<QDateTime>(object, QStringLiteral("timestamp"), Qt::ISODateWithMs);
    point.velocity = json::fromObject<TrackPoint::Velocity>(object, QStringLiteral("velocity"));
    point.geometry = json::fromObject<TrackPoint::Geometry>(object, QStringLiteral("geometry"));
    point.meter = json::fromObject<TrackPoint::Meter>(object, QStringLiteral("meter"));
    return point;
}
