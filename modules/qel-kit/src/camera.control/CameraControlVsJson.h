#pragma once

#include "camera.control/CameraControl.h"

#include "json/JsonConverter.h"

// JSON forms; every key is written, and every key is required when read:
//   CameraParams  {"brightness": number, "contrast": number, "exposure": integer}
//   RadarFilters  {"min_speed": number, "max_distance": number, "enabled": boolean}
//   GroundFilters {"min_height": number, "max_height": number, "enabled": boolean}
//   TypesConfig   {"humans": boolean, "cars": boolean, "drones": boolean}
//   TestData      {"azimuth": number, "elevation": number, "target_id": integer}
// A value that is not an object, or a member of the wrong type, fails with the member's key path.

template <>
struct ToJsonConverter<cameracontrol::CameraParams>
{
    static QJsonValue convert(const cameracontrol::CameraParams& params);
};

template <>
struct FromJsonConverter<cameracontrol::CameraParams>
{
    static cameracontrol::CameraParams get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<cameracontrol::RadarFilters>
{
    static QJsonValue convert(const cameracontrol::RadarFilters& filters);
};

template <>
struct FromJsonConverter<cameracontrol::RadarFilters>
{
    static cameracontrol::RadarFilters get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<cameracontrol::GroundFilters>
{
    static QJsonValue convert(const cameracontrol::GroundFilters& filters);
};

template <>
struct FromJsonConverter<cameracontrol::GroundFilters>
{
    static cameracontrol::GroundFilters get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<cameracontrol::TypesConfig>
{
    static QJsonValue convert(const cameracontrol::TypesConfig& config);
};

template <>
struct FromJsonConverter<cameracontrol::TypesConfig>
{
    static cameracontrol::TypesConfig get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<cameracontrol::TestData>
{
    static QJsonValue convert(const cameracontrol::TestData& data);
};

template <>
struct FromJsonConverter<cameracontrol::TestData>
{
    static cameracontrol::TestData get(const QJsonValue& value);
};
