/*
 * Reads and writes the fixed 248-byte block of target rectangles field by field, so the layout
 * depends neither on the byte order of the machine nor on the padding of the structs. Ten slots of
 * 24 bytes come first, each with four 16-bit numbers and a 16-byte id, and the time follows.
 * fromBytes and toBytes use the same offsets and must be changed together.
 */
#include "video/TargetRectsRTPParam.h"

#include <cstring>

namespace qel::video::detector::rtp {

namespace {

constexpr std::size_t slotSize = 24;
constexpr std::size_t idOffset = 8;
// The time follows the last slot: 24 * 10 = 240, and its 8 bytes end at 248, as the assertion
// below checks.
constexpr std::size_t timeOffset = slotSize * TargetRectsRTPParam::maxTargets;

static_assert(timeOffset + 8 == TargetRectsRTPParam::wireSize);

template <class T>
T readLittleEndian(const std::byte* at)
{
    // Collected in 64 unsigned bits, which is enough for each type used here, and narrowed or made
    // signed only at the end.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    return static_cast<T>(bits);
}

template <class T>
void writeLittleEndian(std::byte* at, T value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFFu);
    }
}

} // namespace

TargetRectsRTPParam TargetRectsRTPParam::fromBytes(const std::byte* bytes)
{
    TargetRectsRTPParam block;
    for (std::size_t i = 0; i < maxTargets; ++i) {
        const std::byte* slot = bytes + slotSize * i;
        TargetRect& target = block.targets[i];
        target.x = readLittleEndian<std::uint16_t>(slot);
        target.y = readLittleEndian<std::uint16_t>(slot + 2);
        target.width = readLittleEndian<std::uint16_t>(slot + 4);
        target.height = readLittleEndian<std::uint16_t>(slot + 6);
        // Copies all 16 bytes as they are; an id that fills the field has no zero byte at its end.
        std::memcpy(target.id.data(), slot + idOffset, target.id.size());
    }
    block.time = readLittleEndian<std::int64_t>(bytes + timeOffset);
    return block;
}

std::vector<std::byte> TargetRectsRTPParam::toBytes() const
{
    std::vector<std::byte> bytes(wireSize);
    for (std::size_t i = 0; i < maxTargets; ++i) {
        std::byte* slot = bytes.data() + slotSize * i;
        const TargetRect& target = targets[i];
        writeLittleEndian(slot, target.x);
        writeLittleEndian(slot + 2, target.y);
        writeLittleEndian(slot + 4, target.width);
        writeLittleEndian(slot + 6, target.height);
        std::memcpy(slot + idOffset, target.id.data(), target.id.size());
    }
    writeLittleEndian(bytes.data() + timeOffset, time);
    return bytes;
}

} // namespace qel::video::detector::rtp
