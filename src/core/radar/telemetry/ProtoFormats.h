#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Status records of the radar protocol, held as the radar sends them.
namespace ProtoFormats {

namespace SignalParams {

// Hardware status. Bytes 0, 1 and 3 must be nonzero (zero: hardware failure),
// byte 4 is the sector layout (a DeviceType::Value), byte 5 the first covered
// sector, bytes 14 to 19 the six unit states (zero: out of order). The other
// bytes are carried unchanged.
struct HwStatus
{
    static constexpr std::size_t size = 20;
    static constexpr std::size_t sectorLayoutByte = 4;
    static constexpr std::size_t firstSectorByte = 5;
    static constexpr std::size_t firstUnitStateByte = 14;
    static constexpr std::size_t unitStateCount = 6;

    std::array<std::uint8_t, size> bytes{};
};

// Device status. Byte 3 zero means a critical device state.
struct DeviceStatus
{
    static constexpr std::size_t size = 24;
    static constexpr std::size_t stateByte = 3;

    std::array<std::uint8_t, size> bytes{};
};

} // namespace SignalParams

// Clutter levels and states of six sectors by four zones, sector-major.
// On the wire: 48 signed 32-bit little-endian words, the levels then the states.
struct AllZonesClutterLevel
{
    static constexpr std::size_t sectors = 6;
    static constexpr std::size_t zones = 4;
    static constexpr std::size_t size = 2 * sectors * zones * sizeof(std::int32_t);

    std::array<std::int32_t, sectors * zones> levels{};
    std::array<std::int32_t, sectors * zones> states{};

    std::int32_t& level(std::size_t sector, std::size_t zone) { return levels[sector * zones + zone]; }
    std::int32_t level(std::size_t sector, std::size_t zone) const { return levels[sector * zones + zone]; }
    std::int32_t& state(std::size_t sector, std::size_t zone) { return states[sector * zones + zone]; }
    std::int32_t state(std::size_t sector, std::size_t zone) const { return states[sector * zones + zone]; }
};

} // namespace ProtoFormats
