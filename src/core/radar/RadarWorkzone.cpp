/*
 * Works out which of the six sectors a radar watches, compares and validates zones, and supplies
 * default zones for each model. Sector arithmetic runs modulo 6 through two helpers, on which the
 * queries about active sectors are built. Default zones come from lists of radii that makeZones()
 * turns into adjoining bands. Zones carry two independent properties: the enabled flag, which is
 * counted, and validity, which depends on the bands alone.
 */
#include "core/radar/RadarWorkzone.h"

#include "core/radar/RadarTraits.h"

#include <algorithm>

namespace vigrel {

namespace {

// A sector number reduced to 0..5. The start sector may come from JSON unchecked, so every
// computation with it reduces it first: arithmetic on a number near the int limits would overflow.
int reducedSector(int number)
{
    // In C++ the remainder of a negative number is negative or zero, so n is added and the
    // remainder taken again: -1 gives -1, then 5, while 7 gives 1, then 7, then 1.
    const int n = RadarWorkzone::sectorsTotal;
    return (number % n + n) % n;
}

// Sector number of the i-th active sector.
int activeSector(Sector::Value startSector, unsigned i)
{
    // With start sector 4 and i = 3 this gives (4 + 3) % 6 = 1. i is reduced while still unsigned,
    // so the cast and the sum stay small.
    const int n = RadarWorkzone::sectorsTotal;
    return (reducedSector(startSector) + static_cast<int>(i % static_cast<unsigned>(n))) % n;
}

// Five radii give four adjoining bands, each starting where the previous one ends: {1, 125, 250,
// 375, 500} becomes 1 to 125, 125 to 250, 250 to 375 and 375 to 500. The radii have to be strictly
// increasing, or a zone comes out invalid.
std::array<RadarWorkzone::ZoneData, 4> makeZones(const std::array<double, 5>& radii, double altitudeThreshold)
{
    std::array<RadarWorkzone::ZoneData, 4> zones{};
    for (std::size_t i = 0; i < zones.size(); ++i)
    {
        auto& zone = zones[i];
        zone.enabled = true;
        zone.azimuthMin = -30;
        zone.azimuthMax = 30;
        zone.radiusMin = radii[i];
        zone.radiusMax = radii[i + 1];
        zone.altitudeThreshold = altitudeThreshold;
        zone.altitudeBlank = 0;
    }
    return zones;
}

} // namespace

bool RadarWorkzone::ZoneData::isValid() const
{
    // The enabled flag plays no part, so a disabled zone can be valid. A default zone is invalid
    // because 0 > 0 fails.
    return azimuthMax > azimuthMin && radiusMax > radiusMin;
}

bool RadarWorkzone::ZoneData::operator==(const ZoneData& other) const
{
    // Numbers are compared exactly, without a tolerance, and a NaN makes a zone unequal even to
    // itself. Sector, work zone and settings comparisons all end up here.
    return enabled == other.enabled && azimuthMin == other.azimuthMin && azimuthMax == other.azimuthMax
           && radiusMin == other.radiusMin && radiusMax == other.radiusMax
           && altitudeThreshold == other.altitudeThreshold;
}

bool RadarWorkzone::ZoneData::operator!=(const ZoneData& other) const
{
    return !(*this == other);
}

bool RadarWorkzone::SectorData::isInitialized() const
{
    return isZonesValid(zones);
}

bool RadarWorkzone::SectorData::operator==(const SectorData& other) const
{
    return zones == other.zones;
}

bool RadarWorkzone::SectorData::operator!=(const SectorData& other) const
{
    return !(*this == other);
}

RadarWorkzone::RadarWorkzone(DeviceType::Value deviceType, Sector::Value startSector)
    : deviceType(deviceType)
    , startSector(startSector)
{
}

RadarWorkzone::RadarWorkzone(DeviceType::Value deviceType, Sector::Value startSector,
                             std::array<SectorData, 6> sectors)
    : deviceType(deviceType)
    , startSector(startSector)
    , sectors(std::move(sectors))
{
}

RadarWorkzone::RadarWorkzone(const std::array<ZoneData, 4>& zones, DeviceType::Value deviceType,
                             Sector::Value startSector)
    : deviceType(deviceType)
    , startSector(startSector)
{
    for (auto& sector : sectors)
        sector.zones = zones;
}

bool RadarWorkzone::sectorEnabled(int number) const
{
    const unsigned count = DeviceType::sectorsCount(deviceType);
    for (unsigned i = 0; i < count; ++i)
    {
        // number is compared as given, unlike in realSectorNumber(), so a value outside 0 to 5
        // yields false. With start sector 4 and three active sectors, 4, 5 and 0 match.
        if (activeSector(startSector, i) == number)
            return true;
    }
    return false;
}

int RadarWorkzone::realSectorNumber(int number) const
{
    // Both operands are within 0 to 5, so the difference is at least -5 and adding 6 makes it
    // positive before the remainder. With start sector 4, sector 4 gives 0 and sector 0 gives (0 -
    // 4 + 6) % 6 = 2.
    return (reducedSector(number) - reducedSector(startSector) + sectorsTotal) % sectorsTotal;
}

bool RadarWorkzone::isStartSector(int number) const
{
    return number == static_cast<int>(startSector);
}

QList<Sector::Value> RadarWorkzone::enabledSectors() const
{
    // The order follows the rotation from the start sector and not the numbers: start sector 4
    // with three active sectors gives 4, 5, 0.
    QList<Sector::Value> result;
    const unsigned count = DeviceType::sectorsCount(deviceType);
    for (unsigned i = 0; i < count; ++i)
        result << static_cast<Sector::Value>(activeSector(startSector, i));
    return result;
}

int RadarWorkzone::enabledZonesCount() const
{
    int count = 0;
    for (const auto sector : enabledSectors())
    {
        // enabledSectors() returns reduced numbers, so the index stays within the six elements
        // even when startSector itself is out of range.
        const auto& zones = sectors[static_cast<std::size_t>(sector)].zones;
        count += static_cast<int>(std::count_if(zones.begin(), zones.end(), [](const ZoneData& zone) {
            return zone.enabled;
        }));
    }
    return count;
}

bool RadarWorkzone::isInitialized() const
{
    const auto count = std::min<std::size_t>(DeviceType::sectorsCount(deviceType), sectors.size());
    return std::any_of(sectors.begin(), sectors.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const SectorData& sector) { return sector.isInitialized(); });
}

bool RadarWorkzone::operator==(const RadarWorkzone& other) const
{
    return deviceType == other.deviceType && startSector == other.startSector && sectors == other.sectors;
}

bool RadarWorkzone::operator!=(const RadarWorkzone& other) const
{
    return !(*this == other);
}

std::array<RadarWorkzone::ZoneData, 4> RadarWorkzone::defaultZones(Model::Value model, DeviceType::Value deviceType)
{
    switch (model)
    {
    case Model::TL_340:
        return getTl340DefaultZones(deviceType);
    case Model::SK_620:
        return getSk620DefaultZones(deviceType);
    case Model::SK_1500:
        return getSk1500DefaultZones(deviceType);
    default:
        // Value-initialized zones, disabled and with all bands empty, so isZonesValid() is false
        // for them.
        return {};
    }
}

std::array<RadarWorkzone::ZoneData, 4> RadarWorkzone::getTl340DefaultZones(DeviceType::Value deviceType)
{
    // The outer radius matches RadarTraits::maxRange() for this model: 500 for SECTORS_360 and 700
    // for the other device types. Changing one calls for a look at the other.
    if (deviceType == DeviceType::SECTORS_360)
        return makeZones({1, 125, 250, 375, 500}, 15);
    return makeZones({1, 175, 350, 525, 700}, 15);
}

std::array<RadarWorkzone::ZoneData, 4> RadarWorkzone::getSk620DefaultZones(DeviceType::Value)
{
    // The device type is ignored, so the zones end at 800 even for the types whose maximum range
    // is 1000 or 1200.
    return makeZones({15, 200, 400, 600, 800}, 0);
}

std::array<RadarWorkzone::ZoneData, 4> RadarWorkzone::getSk1500DefaultZones(DeviceType::Value)
{
    return makeZones({15, 300, 600, 900, 1200}, 0);
}

bool RadarWorkzone::isZonesValid(const std::array<ZoneData, 4>& zones)
{
    return std::any_of(zones.begin(), zones.end(), [](const ZoneData& zone) { return zone.isValid(); });
}

// Because of the maxRange() call, an unsupported model is logged here and shown with the fallback
// range.
QVariantMap toVariantMap(const RadarWorkzone& workzone, Model::Value model)
{
    return QVariantMap{
        {QStringLiteral("sectorsCount"), static_cast<int>(DeviceType::sectorsCount(workzone.deviceType))},
        {QStringLiteral("zonesCount"), workzone.enabledZonesCount()},
        {QStringLiteral("startSector"), static_cast<int>(workzone.startSector)},
        {QStringLiteral("range"), RadarTraits::maxRange(model, workzone.deviceType)},
    };
}

} // namespace vigrel
