/*
 * Converts a work zone to JSON and back in three nested levels: the work zone holds six sectors,
 * each sector holds four zones, and each zone is a flat object. Every level handles its own keys
 * and leaves the arrays to the json helpers. Reading checks no relations between the numbers, so a
 * zone with an empty or reversed band loads as it is and is told apart later by isValid().
 */
#include "core/radar/RadarWorkzoneVsJson.h"

#include "json/JsonObject.h"

using vigrel::RadarWorkzone;

QJsonValue ToJsonConverter<RadarWorkzone::ZoneData>::convert(const RadarWorkzone::ZoneData& zone)
{
    // altitudeBlank is written although ZoneData::operator== leaves it out, so a change to it
    // survives saving even though a comparison does not reveal it.
    return QJsonObject{
        {QStringLiteral("enabled"), zone.enabled},
        {QStringLiteral("azimuthMin"), zone.azimuthMin},
        {QStringLiteral("azimuthMax"), zone.azimuthMax},
        {QStringLiteral("radiusMin"), zone.radiusMin},
        {QStringLiteral("radiusMax"), zone.radiusMax},
        {QStringLiteral("altitudeThreshold"), zone.altitudeThreshold},
        {QStringLiteral("altitudeBlank"), zone.altitudeBlank},
    };
}

RadarWorkzone::ZoneData FromJsonConverter<RadarWorkzone::ZoneData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // Starts out disabled with zeros, and each of the seven fields is then replaced from the
    // object.
    RadarWorkzone::ZoneData zone;
    zone.enabled = json::fromObject<bool>(object, QStringLiteral("enabled"));
    zone.azimuthMin = json::fromObject<double>(object, QStringLiteral("azimuthMin"));
    zone.azimuthMax = json::fromObject<double>(object, QStringLiteral("azimuthMax"));
    zone.radiusMin = json::fromObject<double>(object, QStringLiteral("radiusMin"));
    zone.radiusMax = json::fromObject<double>(object, QStringLiteral("radiusMax"));
    zone.altitudeThreshold = json::fromObject<double>(object, QStringLiteral("altitudeThreshold"));
    zone.altitudeBlank = json::fromObject<double>(object, QStringLiteral("altitudeBlank"));
    return zone;
}

QJsonValue ToJsonConverter<RadarWorkzone::SectorData>::convert(const RadarWorkzone::SectorData& sector)
{
    // The zones sit under a key and not in a bare array, so get() below has to unwrap an object
    // first.
    return QJsonObject{{QStringLiteral("zones"), json::toJson(sector.zones)}};
}

RadarWorkzone::SectorData FromJsonConverter<RadarWorkzone::SectorData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    RadarWorkzone::SectorData sector;
    // The array type carries the expected length of four.
    sector.zones = json::fromObject<std::array<RadarWorkzone::ZoneData, 4>>(object, QStringLiteral("zones"));
    return sector;
}

QJsonValue ToJsonConverter<RadarWorkzone>::convert(const RadarWorkzone& workzone)
{
    return QJsonObject{
        {QStringLiteral("deviceType"), json::toJson(workzone.deviceType)},
        {QStringLiteral("startSector"), json::toJson(workzone.startSector)},
        {QStringLiteral("sectors"), json::toJson(workzone.sectors)},
    };
}

RadarWorkzone FromJsonConverter<RadarWorkzone>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // The parts are read into locals first because RadarWorkzone has no default constructor to
    // fill in afterwards.
    const auto deviceType = json::fromObject<DeviceType::Value>(object, QStringLiteral("deviceType"));
    const auto startSector = json::fromObject<Sector::Value>(object, QStringLiteral("startSector"));
    // Left non-const on purpose of the move below: std::move on a const array would quietly copy
    // it.
    auto sectors = json::fromObject<std::array<RadarWorkzone::SectorData, 6>>(object, QStringLiteral("sectors"));
    return RadarWorkzone(deviceType, startSector, std::move(sectors));
}
