/*
 * Decides which differences between two status records count as a change, with each inequality
 * derived from its equality so that the two cannot disagree.
 */
#include "core/radar/telemetry/ProtoFormatsComparison.h"

#include <algorithm>

namespace ProtoFormats {

namespace SignalParams {

namespace {

template <std::size_t N, std::size_t Size>
bool firstBytesEqual(const std::array<std::uint8_t, Size>& a, const std::array<std::uint8_t, Size>& b)
{
    // Makes a count beyond the record a compile error instead of a read past its end.
    static_assert(N <= Size);
    return std::equal(a.begin(), a.begin() + N, b.begin());
}

} // namespace

bool operator==(const HwStatus& a, const HwStatus& b)
{
    // Covers the sector layout and first sector in bytes 4 and 5, but not the unit states from
    // byte 14 on.
    return firstBytesEqual<8>(a.bytes, b.bytes);
}

bool operator!=(const HwStatus& a, const HwStatus& b)
{
    return !(a == b);
}

bool operator==(const DeviceStatus& a, const DeviceStatus& b)
{
    return firstBytesEqual<12>(a.bytes, b.bytes);
}

bool operator!=(const DeviceStatus& a, const DeviceStatus& b)
{
    return !(a == b);
}

} // namespace SignalParams

bool operator==(const AllZonesClutterLevel&, const AllZonesClutterLevel&)
{
    return false;
}

bool operator!=(const AllZonesClutterLevel& a, const AllZonesClutterLevel& b)
{
    return !(a == b);
}

} // namespace ProtoFormats
