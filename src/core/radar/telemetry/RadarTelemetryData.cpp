/*
 * Grades the radar's condition from its telemetry fields and compares whole telemetry records.
 * Temperature, hardware and clutter are graded separately, each giving an empty result while an
 * input it needs is absent, and condition() merges the three by severity once the reported mode
 * has been checked. Nothing is cached, so each call reflects the current fields. Equality goes
 * field by field and takes its rules for the status records from ProtoFormatsComparison.
 */
#include "core/radar/telemetry/RadarTelemetryData.h"

#include "core/properties/DeviceType.h"
#include "core/radar/telemetry/ProtoFormatsComparison.h"

#include <algorithm>
#include <cmath>

namespace qelcore {

namespace {

using Condition = ::qelcore::UnitCondition;

// The limits themselves belong to the milder side: -30.0 is still intensive and -20.0 still
// normal.
constexpr double criticalColdBelow = -30.0;
constexpr double criticalHotAbove = 60.0;
constexpr double intensiveColdBelow = -20.0;
constexpr double intensiveHotAbove = 50.0;

constexpr std::int32_t clutterCriticalAbove = 80;
constexpr std::int32_t clutterBandLow = 51;
constexpr std::int32_t clutterBandHigh = 79;
constexpr std::int32_t clutterStateMild = 2;
constexpr std::int32_t clutterStateSevere = 3;
constexpr int severeZonesForCritical = 10;

} // namespace

RadarTelemetryData::UnitCondition RadarTelemetryData::temperatureCondition() const
{
    if (!temperature)
        return std::nullopt;
    const double t = *temperature;
    // The outer range is tested first, as a value such as 65.0 lies beyond both upper limits.
    if (t < criticalColdBelow || t > criticalHotAbove)
        return Condition::CRITICAL;
    if (t < intensiveColdBelow || t > intensiveHotAbove)
        return Condition::INTENSIVE_INTERFERENCE;
    return Condition::NORMAL;
}

// Needs all three inputs for a verdict. The checks run from the worst result down and the first
// match decides, so a failed antenna outweighs any unit state.
RadarTelemetryData::UnitCondition RadarTelemetryData::hardwareCondition() const
{
    if (!hardwareStatus || !deviceStatus || !antennaStatusList)
        return std::nullopt;
    const auto& hw = hardwareStatus->bytes;
    const bool antennaFailed = std::find(antennaStatusList->begin(), antennaStatusList->end(), Condition::FAILURE)
                               != antennaStatusList->end();
    if (antennaFailed || hw[0] == 0 || hw[1] == 0 || hw[3] == 0)
        return Condition::FAILURE;
    if (deviceStatus->bytes[DeviceStatus::stateByte] == 0)
        return Condition::CRITICAL;

    // Counts the zero bytes among the six unit states: one gives INTERFERENCE, two to four
    // INTENSIVE_INTERFERENCE, five or six CRITICAL.
    const auto unitsBegin = hw.begin() + HardwareStatus::firstUnitStateByte;
    const auto outOfOrder = std::count(unitsBegin, unitsBegin + HardwareStatus::unitStateCount, 0);
    if (outOfOrder >= 5)
        return Condition::CRITICAL;
    if (outOfOrder >= 2)
        return Condition::INTENSIVE_INTERFERENCE;
    if (outOfOrder == 1)
        return Condition::INTERFERENCE;
    return Condition::NORMAL;
}

// Counts severe, mild and in-band zones over the covered sectors only, then grades the totals from
// the worst down. The hardware record is needed too, as it tells which sectors are covered.
RadarTelemetryData::UnitCondition RadarTelemetryData::clutterCondition() const
{
    if (!clutterLevels || !hardwareStatus)
        return std::nullopt;
    const auto& hw = hardwareStatus->bytes;
    const unsigned examined = DeviceType::sectorsCount(static_cast<DeviceType::Value>(hw[HardwareStatus::sectorLayoutByte]));
    // With first sector 4 and three covered sectors, the loop visits 4, 5 and 0.
    const unsigned firstSector = hw[HardwareStatus::firstSectorByte];

    int severe = 0;
    int mild = 0;
    unsigned inBand = 0;
    for (unsigned i = 0; i < examined; ++i) {
        // The covered sectors wrap from 5 back to 0.
        const std::size_t sector = (firstSector + i) % ClutterLevels::sectors;
        for (std::size_t zone = 0; zone < ClutterLevels::zones; ++zone) {
            const std::int32_t state = clutterLevels->state(sector, zone);
            if (state == clutterStateSevere)
                ++severe;
            else if (state == clutterStateMild)
                ++mild;
            const std::int32_t level = clutterLevels->level(sector, zone);
            // One such level settles the result, so the remaining zones are not counted.
            if (level > clutterCriticalAbove)
                return Condition::CRITICAL;
            if (level >= clutterBandLow && level <= clutterBandHigh)
                ++inBand;
        }
    }
    if (severe >= severeZonesForCritical)
        return Condition::CRITICAL;
    // With three covered sectors, all 12 zones must lie in the band; a single severe zone has the
    // same effect.
    if (inBand == examined * ClutterLevels::zones || severe > 0)
        return Condition::INTENSIVE_INTERFERENCE;
    if (inBand > 0 || mild > 0)
        return Condition::INTERFERENCE;
    return Condition::NORMAL;
}

RadarTelemetryData::UnitCondition RadarTelemetryData::condition() const
{
    if (mode && *mode == RadarMode::FAILURE)
        return Condition::FAILURE;

    const std::array<UnitCondition, 3> parts{temperatureCondition(), hardwareCondition(), clutterCondition()};
    // An empty part equals no value, so it is passed over here, and a CRITICAL part counts even
    // while the others are unknown.
    const auto any = [&parts](Condition::Value value) {
        return std::any_of(parts.begin(), parts.end(), [value](const UnitCondition& c) { return c == value; });
    };
    if (any(Condition::CRITICAL))
        return Condition::CRITICAL;
    if (any(Condition::INTENSIVE_INTERFERENCE))
        return Condition::INTENSIVE_INTERFERENCE;
    if (any(Condition::INTERFERENCE))
        return Condition::INTERFERENCE;
    // A hardware FAILURE is not NORMAL, so it leaves the overall condition empty here.
    if (std::all_of(parts.begin(), parts.end(), [](const UnitCondition& c) { return c == Condition::NORMAL; }))
        return Condition::NORMAL;
    // Also reached when nothing bad was found but some part is empty: normal temperature and
    // clutter without hardware data do not add up to NORMAL.
    return std::nullopt;
}

// Two records that both hold clutter levels are never equal, even if one is a copy of the other.
bool operator==(const RadarTelemetryData& a, const RadarTelemetryData& b)
{
    // std::optional compares empty with empty as equal and present values with
    // their own operators (ProtoFormatsComparison for the status records).
    return a.mode == b.mode && a.frequency == b.frequency && a.sensitivity == b.sensitivity
           && a.extrapolTime == b.extrapolTime && a.thresholdControl == b.thresholdControl
           && a.amplitudeThreshold == b.amplitudeThreshold && a.velocityThreshold == b.velocityThreshold
           && a.cpuLoad == b.cpuLoad && a.temperature == b.temperature && a.hardwareStatus == b.hardwareStatus
           && a.deviceStatus == b.deviceStatus && a.clutterLevels == b.clutterLevels
           && a.antennaStatusList == b.antennaStatusList;
}

bool operator!=(const RadarTelemetryData& a, const RadarTelemetryData& b)
{
    return !(a == b);
}

} // namespace qelcore
