#pragma once

#include "core/properties/DeviceType.h"
#include "core/properties/Model.h"
#include "core/properties/Sector.h"

#include <QList>
#include <QVariantMap>

#include <array>

namespace vigrel {

// The sectors a radar watches and the four zones it works in within each of its six sectors.
struct RadarWorkzone
{
    struct ZoneData
    {
        bool enabled = false;
        double azimuthMin = 0;
        double azimuthMax = 0;
        double radiusMin = 0;
        double radiusMax = 0;
        double altitudeThreshold = 0;
        double altitudeBlank = 0;

        // Both bands strictly increasing (a NaN makes the zone invalid).
        bool isValid() const;

        // altitudeBlank is not compared.
        bool operator==(const ZoneData& other) const;
        bool operator!=(const ZoneData& other) const;
    };

    struct SectorData
    {
        std::array<ZoneData, 4> zones{};

        // At least one valid zone.
        bool isInitialized() const;

        bool operator==(const SectorData& other) const;
        bool operator!=(const SectorData& other) const;
    };

    static constexpr int sectorsTotal = 6;

    // Every zone of every sector disabled with all numbers 0.
    RadarWorkzone(DeviceType::Value deviceType, Sector::Value startSector);
    RadarWorkzone(DeviceType::Value deviceType, Sector::Value startSector, std::array<SectorData, 6> sectors);
    // Every sector gets the same four zones.
    RadarWorkzone(const std::array<ZoneData, 4>& zones, DeviceType::Value deviceType, Sector::Value startSector);

    // Active sectors: the sectorsCount(deviceType) sectors from startSector upwards, wrapping from 5 to 0.
    bool sectorEnabled(int number) const;
    // Position of a sector counted from the start sector.
    int realSectorNumber(int number) const;
    bool isStartSector(int number) const;
    QList<Sector::Value> enabledSectors() const;
    // Enabled zones summed over the active sectors.
    int enabledZonesCount() const;
    // Whether any of the sectors 0 to sectorsCount(deviceType) - 1 has a valid zone.
    bool isInitialized() const;

    bool operator==(const RadarWorkzone& other) const;
    bool operator!=(const RadarWorkzone& other) const;

    // Default zones of a model; a model without defaults gives four disabled zones of zeros.
    static std::array<ZoneData, 4> defaultZones(Model::Value model, DeviceType::Value deviceType);
    static std::array<ZoneData, 4> getTl340DefaultZones(DeviceType::Value deviceType);
    static std::array<ZoneData, 4> getSk620DefaultZones(DeviceType::Value deviceType);
    static std::array<ZoneData, 4> getSk1500DefaultZones(DeviceType::Value deviceType);
    // At least one of the zones is valid.
    static bool isZonesValid(const std::array<ZoneData, 4>& zones);

    DeviceType::Value deviceType;
    Sector::Value startSector;
    std::array<SectorData, 6> sectors{};
};

// Summary for display: "sectorsCount", "zonesCount", "startSector" and "range" (the model's maximum range).
QVariantMap toVariantMap(const RadarWorkzone& workzone, Model::Value model);

} // namespace vigrel
