/*
 * Turns a map of metadata items into one flat byte buffer and back. Both directions step through
 * the buffer with a running offset: 8 bytes of key and length, then the value. Decoding is done in
 * one place, decodeQuietly, which stops at the first fault and keeps what it has; decode adds only
 * the log record. The functions share no state.
 */
#include "video/KlvConverter.h"

#include "log/Logger.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qel::video::detector::klv {

namespace {

using appkit::logger::SeverityLevel;

constexpr std::size_t fieldSize = 4;

void writeInt32(std::vector<std::byte>& out, std::size_t at, std::int32_t value)
{
    // Shifting is done on the unsigned form, so a negative key is written as its two's complement
    // bits.
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < fieldSize; ++i) {
        out[at + i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFFu);
    }
}

std::int32_t readInt32(const std::vector<std::byte>& data, std::size_t at)
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < fieldSize; ++i) {
        bits |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

} // namespace

std::vector<std::byte> Converter::encode(const std::map<int, std::vector<std::byte>>& items)
{
    std::size_t total = 0;
    for (const auto& [key, value] : items) {
        total += 2 * fieldSize + value.size();
    }
    // Sized in full beforehand, because writeInt32 and the copy write into existing elements.
    std::vector<std::byte> out(total);
    std::size_t at = 0;
    for (const auto& [key, value] : items) {
        writeInt32(out, at, key);
        // Values come from samples of a 32-bit length field; a larger one cannot be written.
        writeInt32(out, at + fieldSize, static_cast<std::int32_t>(value.size()));
        at += 2 * fieldSize;
        std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += value.size();
    }
    return out;
}

std::map<int, std::vector<std::byte>> Converter::decode(const std::vector<std::byte>& data)
{
    Decoded decoded = decodeQuietly(data);
    if (decoded.fault != Fault::None) {
        APPKIT_LOG(SeverityLevel::ERROR) << faultText(decoded.fault);
    }
    // A member of a local object is not moved implicitly on return, so the move avoids copying the
    // map.
    return std::move(decoded.items);
}

Converter::Decoded Converter::decodeQuietly(const std::vector<std::byte>& data)
{
    Decoded decoded;
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n) {
        if (n - p < fieldSize) {
            decoded.fault = Fault::KeyLength;
            break;
        }
        const int key = readInt32(data, p);
        if (n - p < 2 * fieldSize) {
            decoded.fault = Fault::LengthLength;
            break;
        }
        const std::int32_t length = readInt32(data, p + fieldSize);
        // Cannot wrap, because the check above has ensured 8 bytes. A 12-byte buffer at p = 0
        // leaves 4, so a stated length of 5 is a ValueLength fault.
        const std::size_t remaining = n - p - 2 * fieldSize;
        if (length < 0 || static_cast<std::size_t>(length) > remaining) {
            decoded.fault = Fault::ValueLength;
            break;
        }
        const auto begin = data.begin() + static_cast<std::ptrdiff_t>(p + 2 * fieldSize);
        decoded.items.try_emplace(key, begin, begin + length);
        // Advances by at least 8, so the loop ends even when all values are empty.
        p += 2 * fieldSize + static_cast<std::size_t>(length);
    }
    return decoded;
}

const char* Converter::faultText(Fault fault)
{
    switch (fault) {
    case Fault::KeyLength:
        return "Invalid KLV data Key length";
    case Fault::LengthLength:
        return "Invalid KLV data Length length";
    case Fault::ValueLength:
        return "Invalid KLV data Value length";
    case Fault::None:
        break;
    }
    return "";
}

} // namespace qel::video::detector::klv
