#pragma once

#include "core/radar/telemetry/ProtoFormats.h"

// Change detection of the radar client: what counts as a change of each status record.
namespace ProtoFormats {

namespace SignalParams {

// Bytes 0 to 7 only.
bool operator==(const HwStatus& a, const HwStatus& b);
bool operator!=(const HwStatus& a, const HwStatus& b);
// Bytes 0 to 11 only.
bool operator==(const DeviceStatus& a, const DeviceStatus& b);
bool operator!=(const DeviceStatus& a, const DeviceStatus& b);

} // namespace SignalParams

// Clutter levels always count as changed: never equal, not even to themselves.
bool operator==(const AllZonesClutterLevel& a, const AllZonesClutterLevel& b);
bool operator!=(const AllZonesClutterLevel& a, const AllZonesClutterLevel& b);

} // namespace ProtoFormats
