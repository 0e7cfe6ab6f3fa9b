#pragma once

#include "core/geo/GeoZone.h"

namespace qel::geo::core {

// A geo zone with a colour of its own; track searches select tracks by these.
class BlankZone : public GeoZone
{
public:
    BlankZone(const QGeoPolygon& area, const QColor& color);

    QColor color() const override;
    void setColor(const QColor& color);

private:
    QColor m_color;
};

} // namespace qel::geo::core
