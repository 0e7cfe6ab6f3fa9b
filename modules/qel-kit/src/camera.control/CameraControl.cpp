/*
 * Compares the camera records by tying their members into tuples of references, one pair per
 * comparison. Each != negates its ==, so the two cannot disagree.
 */
#include "camera.control/CameraControl.h"

#include <tuple>

namespace cameracontrol {

// The members have no initialisers in the class, so without this constructor they would start
// indeterminate.
CameraParams::CameraParams()
    : brightness(0)
    , contrast(0)
    , exposure(0)
{
}

bool operator==(const CameraParams& a, const CameraParams& b)
{
    // Doubles are compared exactly, so a NaN makes a record unequal to itself. A member added to
    // the record must be added to both ties, or a change in it goes unnoticed.
    return std::tie(a.brightness, a.contrast, a.exposure) == std::tie(b.brightness, b.contrast, b.exposure);
}

bool operator!=(const CameraParams& a, const CameraParams& b)
{
    return !(a == b);
}

bool operator==(const RadarFilters& a, const RadarFilters& b)
{
    return std::tie(a.minSpeed, a.maxDistance, a.enabled) == std::tie(b.minSpeed, b.maxDistance, b.enabled);
}

bool operator!=(const RadarFilters& a, const RadarFilters& b)
{
    return !(a == b);
}

bool operator==(const GroundFilters& a, const GroundFilters& b)
{
    return std::tie(a.minHeight, a.maxHeight, a.enabled) == std::tie(b.minHeight, b.maxHeight, b.enabled);
}

bool operator!=(const GroundFilters& a, const GroundFilters& b)
{
    return !(a == b);
}

bool operator==(const TypesConfig& a, const TypesConfig& b)
{
    return std::tie(a.humans, a.cars, a.drones) == std::tie(b.humans, b.cars, b.drones);
}

bool operator!=(const TypesConfig& a, const TypesConfig& b)
{
    return !(a == b);
}

bool operator==(const TestData& a, const TestData& b)
{
    return std::tie(a.azimuth, a.elevation, a.targetId) == std::tie(b.azimuth, b.elevation, b.targetId);
}

bool operator!=(const TestData& a, const TestData& b)
{
    return !(a == b);
}

} // namespace cameracontrol
