/*
 * Builds telemetry values that report no fault, as a starting point for tests that then change
 * single fields. healthyRecord() joins the results of the other builders with a temperature of
 * 20.0 and default clutter levels; what it does not set stays as RadarTelemetryData leaves it.
 */
#pragma once

#include "core/properties/DeviceType.h"
#include "core/radar/telemetry/RadarTelemetryData.h"

#include <initializer_list>

namespace telemetrytest {

using Condition = qelcore::UnitCondition;

// A hardware status in order: bytes 0, 1, 3 nonzero, all six units working,
// covering every sector from sector 0.
inline ProtoFormats::SignalParams::HwStatus healthyHardware()
{
    ProtoFormats::SignalParams::HwStatus hw;
    hw.bytes.fill(1);
    // The fill has to come first: it puts 1 into every byte, and these two bytes then get values
    // of their own.
    hw.bytes[ProtoFormats::SignalParams::HwStatus::sectorLayoutByte] = DeviceType::SECTORS_360;
    hw.bytes[ProtoFormats::SignalParams::HwStatus::firstSectorByte] = 0;
    return hw;
}

inline ProtoFormats::SignalParams::DeviceStatus healthyDevice()
{
    ProtoFormats::SignalParams::DeviceStatus device;
    device.bytes.fill(1);
    return device;
}

inline qelcore::RadarTelemetryData::AntennaStatusList antennas(Condition::Value each = Condition::NORMAL)
{
    qelcore::RadarTelemetryData::AntennaStatusList list;
    list.fill(each);
    return list;
}

inline qelcore::RadarTelemetryData healthyRecord()
{
    qelcore::RadarTelemetryData data;
    data.temperature = 20.0;
    data.hardwareStatus = healthyHardware();
    data.deviceStatus = healthyDevice();
    data.antennaStatusList = antennas();
    data.clutterLevels = ProtoFormats::AllZonesClutterLevel{};
    return data;
}

} // namespace telemetrytest
