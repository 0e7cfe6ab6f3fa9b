#pragma once

#include <cstddef>
#include <map>
#include <vector>

namespace qel::video::detector::klv {

// The items of one metadata sample: a 32-bit key, a 32-bit length and the value bytes, little-endian,
// one after the other with nothing in between.
class Converter
{
public:
    // Why decoding stopped before the end of a buffer.
    enum class Fault
    {
        None,
        KeyLength,
        LengthLength,
        ValueLength,
    };

    struct Decoded
    {
        std::map<int, std::vector<std::byte>> items;
        Fault fault = Fault::None;
    };

    Converter() = delete;

    // The items in ascending key order.
    static std::vector<std::byte> encode(const std::map<int, std::vector<std::byte>>& items);
    // The items of the buffer; at the first malformed item one ERROR is logged and the items before it
    // are returned. Of a key given twice the first value is kept.
    static std::map<int, std::vector<std::byte>> decode(const std::vector<std::byte>& data);
    // As decode, but the fault is returned, not logged: for a caller that bounds its own reports.
    static Decoded decodeQuietly(const std::vector<std::byte>& data);
    // The log text of a fault ("Invalid KLV data Value length"); empty for none.
    static const char* faultText(Fault fault);
};

} // namespace qel::video::detector::klv
