#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::video::detector::rtp {

// One slot of the wire block. In use when width or height is not 0.
struct TargetRect
{
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Track id as UTF-8, ended by the first zero byte or filling all 16 bytes.
    std::array<char, 16> id{};
};

// Up to 10 target rectangles of one picture as a camera's metadata carries them (KLV key 3).
struct TargetRectsRTPParam
{
    static constexpr std::size_t maxTargets = 10;
    static constexpr std::size_t wireSize = 248;

    std::array<TargetRect, maxTargets> targets{};
    // Milliseconds since the epoch.
    std::int64_t time = 0;

    // The block from the first wireSize bytes (little-endian); the caller checks there are that many.
    static TargetRectsRTPParam fromBytes(const std::byte* bytes);
    std::vector<std::byte> toBytes() const;
};

} // namespace qel::video::detector::rtp
