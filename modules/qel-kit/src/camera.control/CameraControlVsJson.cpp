/*
 * Converts the camera records to JSON objects and back. Writing builds the object directly from
 * the members; reading first demands an object, then fetches each key with its expected type into
 * a default record, which is returned once every fetch has succeeded. The key texts stand
 * separately in the writer and the reader of each record, so the two must be changed together.
 */
#include "camera.control/CameraControlVsJson.h"

#include "json/FromJson.h"
#include "json/parsers/General.h"
#include "json/parsers/QJsonTypes.h"

namespace camera_control_vs_json {

// Shared first step of every reader: a value that is not an object fails here, before a key is
// looked up, so its error carries no member's key path.
QJsonObject objectOf(const QJsonValue& value)
{
    return FromJsonConverter<QJsonObject>::get(value);
}

} // namespace camera_control_vs_json

using camera_control_vs_json::objectOf;

QJsonValue ToJsonConverter<cameracontrol::CameraParams>::convert(const cameracontrol::CameraParams& params)
{
    return QJsonObject{{QStringLiteral("brightness"), params.brightness},
                       {QStringLiteral("contrast"), params.contrast},
                       {QStringLiteral("exposure"), params.exposure}};
}

cameracontrol::CameraParams FromJsonConverter<cameracontrol::CameraParams>::get(const QJsonValue& value)
{
    const QJsonObject object = objectOf(value);
    cameracontrol::CameraParams params;
    // The order of the fetches decides which fault is reported: with both brightness and exposure
    // wrong, the error names brightness, since the first failure ends the reading.
    params.brightness = json::fromObject<double>(object, QStringLiteral("brightness"));
    params.contrast = json::fromObject<double>(object, QStringLiteral("contrast"));
    params.exposure = json::fromObject<int>(object, QStringLiteral("exposure"));
    return params;
}

QJsonValue ToJsonConverter<cameracontrol::RadarFilters>::convert(const cameracontrol::RadarFilters& filters)
{
    // Keys are in snake case while the members are not, so renaming a member must leave its key
    // alone, or existing clients' JSON no longer fits.
    return QJsonObject{{QStringLiteral("min_speed"), filters.minSpeed},
                       {QStringLiteral("max_distance"), filters.maxDistance},
                       {QStringLiteral("enabled"), filters.enabled}};
}

cameracontrol::RadarFilters FromJsonConverter<cameracontrol::RadarFilters>::get(const QJsonValue& value)
{
    // A failing fetch leaves through an exception, so the caller never gets a half-filled record.
    const QJsonObject object = objectOf(value);
    cameracontrol::RadarFilters filters;
    filters.minSpeed = json::fromObject<double>(object, QStringLiteral("min_speed"));
    filters.maxDistance = json::fromObject<double>(object, QStringLiteral("max_distance"));
    filters.enabled = json::fromObject<bool>(object, QStringLiteral("enabled"));
    return filters;
}

QJsonValue ToJsonConverter<cameracontrol::GroundFilters>::convert(const cameracontrol::GroundFilters& filters)
{
    return QJsonObject{{QStringLiteral("min_height"), filters.minHeight},
                       {QStringLiteral("max_height"), filters.maxHeight},
                       {QStringLiteral("enabled"), filters.enabled}};
}

cameracontrol::GroundFilters FromJsonConverter<cameracontrol::GroundFilters>::get(const QJsonValue& value)
{
    const QJsonObject object = objectOf(value);
    cameracontrol::GroundFilters filters;
    // Heights are signed: -2 is read as it stands, for a band that starts below zero.
    filters.minHeight = json::fromObject<double>(object, QStringLiteral("min_height"));
    filters.maxHeight = json::fromObject<double>(object, QStringLiteral("max_height"));
    filters.enabled = json::fromObject<bool>(object, QStringLiteral("enabled"));
    return filters;
}

QJsonValue ToJsonConverter<cameracontrol::TypesConfig>::convert(const cameracontrol::TypesConfig& config)
{
    return QJsonObject{{QStringLiteral("humans"), config.humans},
                       {QStringLiteral("cars"), config.cars},
                       {QStringLiteral("drones"), config.drones}};
}

cameracontrol::TypesConfig FromJsonConverter<cameracontrol::TypesConfig>::get(const QJsonValue& value)
{
    const QJsonObject object = objectOf(value);
    cameracontrol::TypesConfig config;
    // The three flags are independent, and false has to be given explicitly: a left-out key is an
    // error, not a false.
    config.humans = json::fromObject<bool>(object, QStringLiteral("humans"));
    config.cars = json::fromObject<bool>(object, QStringLiteral("cars"));
    config.drones = json::fromObject<bool>(object, QStringLiteral("drones"));
    return config;
}

QJsonValue ToJsonConverter<cameracontrol::TestData>::convert(const cameracontrol::TestData& data)
{
    return QJsonObject{{QStringLiteral("azimuth"), data.azimuth},
                       {QStringLiteral("elevation"), data.elevation},
                       {QStringLiteral("target_id"), data.targetId}};
}

cameracontrol::TestData FromJsonConverter<cameracontrol::TestData>::get(const QJsonValue& value)
{
    const QJsonObject object = objectOf(value);
    cameracontrol::TestData data;
    data.azimuth = json::fromObject<double>(object, QStringLiteral("azimuth"));
    data.elevation = json::fromObject<double>(object, QStringLiteral("elevation"));
    // Read as an int, unlike the two angles: an array here fails with the key path "target_id".
    data.targetId = json::fromObject<int>(object, QStringLiteral("target_id"));
    return data;
}
