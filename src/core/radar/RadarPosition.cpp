/*
 * Compares two positions; the azimuth check has no tolerance or wrap-around, so 0 and 360 differ.
 */
#include "core/radar/RadarPosition.h"

namespace vigrel {

bool RadarPosition::operator==(const RadarPosition& other) const
{
    return coordinate == other.coordinate && azimuth == other.azimuth;
}

bool RadarPosition::operator!=(const RadarPosition& other) const
{
    return !(*this == other);
}

} // namespace vigrel
