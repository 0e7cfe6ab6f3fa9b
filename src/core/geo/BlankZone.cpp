/*
 * Stores the colour that the base zone leaves abstract; area and visibility stay in GeoZone.
 */
#include "core/geo/BlankZone.h"

namespace qel::geo::core {

BlankZone::BlankZone(const QGeoPolygon& area, const QColor& color)
    : GeoZone(area)
    , m_color(color)
{
}

QColor BlankZone::color() const
{
    return m_color;
}

void BlankZone::setColor(const QColor& color)
{
    m_color = color;
}

} // namespace qel::geo::core
