#pragma once

#include <QColor>
#include <QGeoPolygon>

namespace qel::geo::core {

// An area on the map. Its altitude is not a field of its own: it is the
// altitude held by the vertices of the outer path.
class GeoZone
{
public:
    explicit GeoZone(const QGeoPolygon& area);
    virtual ~GeoZone() = default;

    virtual QColor color() const = 0;

    QGeoPolygon area() const;
    void setArea(const QGeoPolygon& area);

    // Altitude of the first vertex of the outer path; NaN for a vertex
    // without altitude and for an area without vertices.
    double altitude() const;
    // Gives every vertex of the outer path this altitude; holes are left alone.
    void setAltitude(double altitude);

    bool visible() const;
    void setVisible(bool visible);

protected:
    GeoZone(const GeoZone&) = default;
    GeoZone(GeoZone&&) = default;
    GeoZone& operator=(const GeoZone&) = default;
    GeoZone& operator=(GeoZone&&) = default;

private:
    QGeoPolygon m_area;
    bool m_visible = true;
};

} // namespace qel::geo::core
