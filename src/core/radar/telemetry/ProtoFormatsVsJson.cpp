/*
 * Turns the radar status records into Base64 text and back. Reading passes through rawBytes(),
 * which settles the length once, so the copying helpers after it index without checks of their
 * own. The two byte records are copied as they are, while the clutter words are split and rebuilt
 * by shifts, which keeps their byte order the same on every host.
 */
#include "core/radar/telemetry/ProtoFormatsVsJson.h"

#include "json/JsonConverter.h"

#include <QByteArray>

namespace {

// Base64 text of exactly size bytes; any other decoded size is invalid JSON.
QByteArray rawBytes(const QJsonValue& value, std::size_t size)
{
    const QByteArray bytes = FromJsonConverter<QByteArray>::get(value);
    if (static_cast<std::size_t>(bytes.size()) != size)
        BOOST_THROW_EXCEPTION(exception::json::InvalidJson());
    return bytes;
}

// The caller must supply at least N bytes, which rawBytes() with the same size ensures.
template <std::size_t N>
std::array<std::uint8_t, N> toArray(const QByteArray& bytes)
{
    std::array<std::uint8_t, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = static_cast<std::uint8_t>(bytes[static_cast<int>(i)]);
    return result;
}

template <std::size_t N>
QJsonValue toBase64(const std::array<std::uint8_t, N>& bytes)
{
    return ToJsonConverter<QByteArray>::convert(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(N)));
}

constexpr std::size_t wordSize = sizeof(std::int32_t);

template <std::size_t N>
void appendWords(QByteArray& bytes, const std::array<std::int32_t, N>& words)
{
    for (const std::int32_t word : words) {
        // The shifts work on the unsigned value, so a negative word keeps its bit pattern: -2 is
        // 0xFFFFFFFE and goes out as FE FF FF FF.
        const auto u = static_cast<std::uint32_t>(word);
        for (std::size_t b = 0; b < wordSize; ++b)
            bytes.append(static_cast<char>((u >> (8 * b)) & 0xFFu));
    }
}

// Reverses appendWords(): word w is built from the four bytes at firstByte + 4 * w, lowest byte
// first.
template <std::size_t N>
void readWords(const QByteArray& bytes, std::size_t firstByte, std::array<std::int32_t, N>& words)
{
    for (std::size_t w = 0; w < N; ++w) {
        std::uint32_t u = 0;
        // Each byte passes through uint8_t first. Where char is signed, a byte of 0x80 or more
        // would otherwise widen with leading ones and overwrite the higher bytes of the word.
        for (std::size_t b = 0; b < wordSize; ++b)
            u |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[static_cast<int>(firstByte + w * wordSize + b)]))
                 << (8 * b);
        words[w] = static_cast<std::int32_t>(u);
    }
}

} // namespace

using ProtoFormats::AllZonesClutterLevel;
using ProtoFormats::SignalParams::DeviceStatus;
using ProtoFormats::SignalParams::HwStatus;

HwStatus FromJsonConverter<HwStatus>::get(const QJsonValue& value)
{
    return HwStatus{toArray<HwStatus::size>(rawBytes(value, HwStatus::size))};
}

QJsonValue ToJsonConverter<HwStatus>::convert(const HwStatus& value)
{
    return toBase64(value.bytes);
}

DeviceStatus FromJsonConverter<DeviceStatus>::get(const QJsonValue& value)
{
    return DeviceStatus{toArray<DeviceStatus::size>(rawBytes(value, DeviceStatus::size))};
}

QJsonValue ToJsonConverter<DeviceStatus>::convert(const DeviceStatus& value)
{
    return toBase64(value.bytes);
}

AllZonesClutterLevel FromJsonConverter<AllZonesClutterLevel>::get(const QJsonValue& value)
{
    const QByteArray bytes = rawBytes(value, AllZonesClutterLevel::size);
    AllZonesClutterLevel clutter;
    readWords(bytes, 0, clutter.levels);
    // The 24 levels fill bytes 0 to 95, so the states start at 24 * 4 = 96 and end with byte 191.
    readWords(bytes, clutter.levels.size() * wordSize, clutter.states);
    return clutter;
}

QJsonValue ToJsonConverter<AllZonesClutterLevel>::convert(const AllZonesClutterLevel& value)
{
    QByteArray bytes;
    bytes.reserve(static_cast<int>(AllZonesClutterLevel::size));
    // Levels must go before states, as get() finds each array by its position alone.
    appendWords(bytes, value.levels);
    appendWords(bytes, value.states);
    return ToJsonConverter<QByteArray>::convert(bytes);
}
