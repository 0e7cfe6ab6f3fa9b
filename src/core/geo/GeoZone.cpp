/*
 * Keeps the polygon and derives the altitude from its vertices, so setArea replaces the altitude
 * too.
 */
#include "core/geo/GeoZone.h"

#include <QGeoCoordinate>

#include <limits>

namespace qel::geo::core {

GeoZone::GeoZone(const QGeoPolygon& area)
    : m_area(area)
{
}

QGeoPolygon GeoZone::area() const
{
    return m_area;
}

void GeoZone::setArea(const QGeoPolygon& area)
{
    m_area = area;
}

double GeoZone::altitude() const
{
    const QList<QGeoCoordinate> path = m_area.path();
    if (path.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return path.first().altitude();
}

void GeoZone::setAltitude(double altitude)
{
    // Edits a copy of the path, which therefore has to be set back. Without vertices there is
    // nowhere to keep the value, and altitude stays NaN.
    QList<QGeoCoordinate> path = m_area.path();
    for (auto& vertex : path)
        vertex.setAltitude(altitude);
    m_area.setPath(path);
}

bool GeoZone::visible() const
{
    return m_visible;
}

void GeoZone::setVisible(bool visible)
{
    m_visible = visible;
}

} // namespace qel::geo::core
