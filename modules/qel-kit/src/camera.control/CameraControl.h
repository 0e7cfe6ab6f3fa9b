#pragma once

#include <QMetaType>
#include <QObject>

// The camera values a camera service exchanges with its clients: plain copyable records whose
// members start at zero, compared member by member.
namespace cameracontrol {

// Image settings of the camera.
struct CameraParams
{
    CameraParams();

    double brightness;
    double contrast;
    int exposure;
};

// Which radar targets the camera may follow.
struct RadarFilters
{
    double minSpeed = 0;
    double maxDistance = 0;
    bool enabled = false;
};

// Height band of ground targets the camera may follow.
struct GroundFilters
{
    double minHeight = 0;
    double maxHeight = 0;
    bool enabled = false;
};

// Target classes the camera reacts to.
struct TypesConfig
{
    bool humans = false;
    bool cars = false;
    bool drones = false;
};

// A target the service is told to show, for checking the camera's aiming.
struct TestData
{
    double azimuth = 0;
    double elevation = 0;
    int targetId = 0;
};

bool operator==(const CameraParams& a, const CameraParams& b);
bool operator!=(const CameraParams& a, const CameraParams& b);
bool operator==(const RadarFilters& a, const RadarFilters& b);
bool operator!=(const RadarFilters& a, const RadarFilters& b);
bool operator==(const GroundFilters& a, const GroundFilters& b);
bool operator!=(const GroundFilters& a, const GroundFilters& b);
bool operator==(const TypesConfig& a, const TypesConfig& b);
bool operator!=(const TypesConfig& a, const TypesConfig& b);
bool operator==(const TestData& a, const TestData& b);
bool operator!=(const TestData& a, const TestData& b);

// The camera's modes and kinds, with their key texts.
class CameraControl
{
    Q_GADGET
public:
    enum ControlMode : int
    {
        MANUAL = 0,
        AUTO = 1,
        TRACKING = 2,
    };
    Q_ENUM(ControlMode)

    enum Type : int
    {
        DAYLIGHT = 0,
        THERMAL = 1,
    };
    Q_ENUM(Type)
};

} // namespace cameracontrol

Q_DECLARE_METATYPE(cameracontrol::CameraParams)
Q_DECLARE_METATYPE(cameracontrol::RadarFilters)
Q_DECLARE_METATYPE(cameracontrol::GroundFilters)
Q_DECLARE_METATYPE(cameracontrol::TypesConfig)
Q_DECLARE_METATYPE(cameracontrol::TestData)
