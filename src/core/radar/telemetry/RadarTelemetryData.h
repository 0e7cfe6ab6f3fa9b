#pragma once

#include "core/devices/UnitCondition.h"
#include "core/properties/Frequency.h"
#include "core/properties/RadarMode.h"
#include "core/properties/Sensitivity.h"
#include "core/properties/ThresholdControl.h"
#include "core/radar/telemetry/ProtoFormats.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qelcore {

// One telemetry report of a radar; any member may be missing.
// The conditions are derived from the members on each call.
struct RadarTelemetryData
{
    using Mode = RadarMode::Value;
    using Frequency = ::Frequency::Value;
    using Sensitivity = ::Sensitivity::Value;
    using Extrapolation = std::uint32_t;
    using ThresholdControl = ::ThresholdControl::Value;
    using AmplitudeThreshold = std::uint32_t;
    using VelocityThreshold = std::uint32_t;
    using CpuLoad = std::uint32_t;
    using Temperature = double;
    using HardwareStatus = ProtoFormats::SignalParams::HwStatus;
    using DeviceStatus = ProtoFormats::SignalParams::DeviceStatus;
    using ClutterLevels = ProtoFormats::AllZonesClutterLevel;
    // One condition per antenna.
    using AntennaStatusList = std::array<::qelcore::UnitCondition::Value, 6>;
    using UnitCondition = std::optional<::qelcore::UnitCondition::Value>;

    std::optional<Mode> mode;
    std::optional<Frequency> frequency;
    std::optional<Sensitivity> sensitivity;
    std::optional<Extrapolation> extrapolTime;
    std::optional<ThresholdControl> thresholdControl;
    std::optional<AmplitudeThreshold> amplitudeThreshold;
    std::optional<VelocityThreshold> velocityThreshold;
    std::optional<CpuLoad> cpuLoad;
    std::optional<Temperature> temperature;
    std::optional<HardwareStatus> hardwareStatus;
    std::optional<DeviceStatus> deviceStatus;
    std::optional<ClutterLevels> clutterLevels;
    std::optional<AntennaStatusList> antennaStatusList;

    UnitCondition temperatureCondition() const;
    UnitCondition hardwareCondition() const;
    UnitCondition clutterCondition() const;
    // Worst of the three above; FAILURE only from the radar's own mode.
    UnitCondition condition() const;
};

// Member by member in declaration order; records that both hold clutter levels
// are never equal (clutter always counts as changed).
bool operator==(const RadarTelemetryData& a, const RadarTelemetryData& b);
bool operator!=(const RadarTelemetryData& a, const RadarTelemetryData& b);

} // namespace qelcore
