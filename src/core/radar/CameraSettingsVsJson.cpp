/*
 * Turns camera configurations into JSON objects and back, with one converter pair for a stream and
 * one for the whole configuration. The whole hands its address, position and stream list to the
 * json helpers, which select a converter by type, so the entries of the list come back to the
 * stream pair. Writing emits every key, while reading lets some be absent.
 */
#include "core/radar/CameraSettingsVsJson.h"

#include "core/properties/NetworkAddressVsJson.h"
#include "core/radar/RadarPositionVsJson.h"

#include "json/JsonObject.h"

using qelcore::CameraSettings;

QJsonValue ToJsonConverter<CameraSettings::Stream>::convert(const CameraSettings::Stream& stream)
{
    return QJsonObject{
        {QStringLiteral("name"), stream.name},
        {QStringLiteral("full_size_url"), stream.full_size_url},
        {QStringLiteral("preview_url"), stream.preview_url},
    };
}

CameraSettings::Stream FromJsonConverter<CameraSettings::Stream>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    CameraSettings::Stream stream;
    // With defaults on all three keys, {"name": "north"} reads as a stream called north with two
    // empty URLs.
    stream.name = json::fromObjectWithDefault<QString>(object, QStringLiteral("name"), QString());
    stream.full_size_url = json::fromObjectWithDefault<QString>(object, QStringLiteral("full_size_url"), QString());
    stream.preview_url = json::fromObjectWithDefault<QString>(object, QStringLiteral("preview_url"), QString());
    return stream;
}

QJsonValue ToJsonConverter<CameraSettings>::convert(const CameraSettings& settings)
{
    // The key names are repeated as literals in the reader below, so a rename must be made in both
    // places.
    return QJsonObject{
        {QStringLiteral("streams"), json::toJson(settings.streams)},
        {QStringLiteral("address"), json::toJson(settings.address)},
        {QStringLiteral("connection_on"), settings.connectionOn},
        {QStringLiteral("position"), json::toJson(settings.position)},
        {QStringLiteral("model"), settings.model},
        {QStringLiteral("id"), settings.id},
    };
}

CameraSettings FromJsonConverter<CameraSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    CameraSettings settings;
    // The type is spelled out because {} gives the compiler nothing to deduce it from; a missing
    // list becomes an empty one.
    settings.streams =
        json::fromObjectWithDefault<std::vector<CameraSettings::Stream>>(object, QStringLiteral("streams"), {});
    settings.address = json::fromObject<qelcore::NetworkAddress>(object, QStringLiteral("address"));
    settings.connectionOn = json::fromObject<bool>(object, QStringLiteral("connection_on"));
    // The fallback is the freshly built position, 0, 0, 0 with azimuth 0. A position that is
    // present must still be complete, since its own converter gives neither key a default.
    settings.position = json::fromObjectWithDefault(object, QStringLiteral("position"), settings.position);
    settings.model = json::fromObject<QString>(object, QStringLiteral("model"));
    settings.id = json::fromObject<QString>(object, QStringLiteral("id"));
    return settings;
}
