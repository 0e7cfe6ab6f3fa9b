#pragma once

#include <QGeoCoordinate>

namespace vigrel {

// Where a unit stands and the direction it faces.
struct RadarPosition
{
    QGeoCoordinate coordinate{0, 0, 0};
    double azimuth = 0;

    // A NaN azimuth is never equal.
    bool operator==(const RadarPosition& other) const;
    bool operator!=(const RadarPosition& other) const;
};

} // namespace vigrel
