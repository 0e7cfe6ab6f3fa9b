/*
 * Checks the KLV converter on hand-made buffers in both directions. The helpers build the expected
 * bytes without using the encoder, so an error made alike in encoding and decoding would still
 * show. The decode cases run through decode and decodeQuietly, which must agree on items and fault
 * and differ only in logging. The encode tests then cover key order and which buffers survive a
 * round trip.
 */
#include "video/KlvConverter.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace klv_converter_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::video::detector::klv::Converter;
using Bytes = std::vector<std::byte>;
using Items = std::map<int, Bytes>;

Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

Bytes filled(std::size_t size, int value)
{
    return Bytes(size, static_cast<std::byte>(value));
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// One item as the wire carries it: key and length little-endian, then the value.
Bytes item(std::int32_t key, const Bytes& value)
{
    // Writes the layout out independently of Converter::encode, which is itself compared with this
    // result.
    Bytes out;
    for (std::uint32_t field : {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(value.size())}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::byte>((field >> (8 * i)) & 0xFFu));
        }
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

struct DecodeCase
{
    const char* name;
    Bytes data;
    Items items;
    // The one ERROR expected, or empty when nothing may be logged.
    std::string error;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class KlvDecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(KlvDecodeTest, ReturnsTheItemsBeforeTheFirstFault)
{
    const auto& c = GetParam();
    testsupport::LogCapture log;

    EXPECT_EQ(Converter::decode(c.data), c.items);

    if (c.error.empty()) {
        EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    } else {
        // Compares the complete list of errors, so a second record for the same buffer would fail
        // too.
        EXPECT_EQ(log.messages(SeverityLevel::ERROR), std::vector<std::string>{c.error});
    }

    // The same, with the fault handed back instead of logged.
    log.clear();
    const auto quiet = Converter::decodeQuietly(c.data);
    EXPECT_EQ(quiet.items, c.items);
    EXPECT_EQ(Converter::faultText(quiet.fault), c.error);
    EXPECT_EQ(quiet.fault == Converter::Fault::None, c.error.empty());
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

const Bytes value248 = filled(248, 0xAB);

// The faulty buffers stop at different points of an item. After two good items 3 bytes are too few
// for a key; 4 or 7 bytes hold a key but not a whole length; a 12-byte buffer has 4 value bytes
// where its length says 5. Four bytes of 0xFF read as the length -1, which is a value fault as
// well. In each of them the items before the fault are still expected.
INSTANTIATE_TEST_SUITE_P(
    Buffers, KlvDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", {}, {}, ""},
        DecodeCase{"Key3With248Bytes", join({bytes({3, 0, 0, 0, 0xF8, 0, 0, 0}), value248}), {{3, value248}}, ""},
        DecodeCase{"ZeroLength", item(7, {}), {{7, {}}}, ""},
        DecodeCase{"TwoItemsAndThreeBytes",
                   join({item(1, bytes({1})), item(2, bytes({2, 2})), bytes({9, 9, 9})}),
                   {{1, bytes({1})}, {2, bytes({2, 2})}},
                   "Invalid KLV data Key length"},
        DecodeCase{"ItemAndFourBytes", join({item(1, bytes({1})), bytes({5, 0, 0, 0})}), {{1, bytes({1})}},
                   "Invalid KLV data Length length"},
        DecodeCase{"ItemAndSevenBytes", join({item(1, bytes({1})), bytes({5, 0, 0, 0, 1, 0, 0})}),
                   {{1, bytes({1})}}, "Invalid KLV data Length length"},
        DecodeCase{"FirstLengthPastTheEnd", bytes({3, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4}), {},
                   "Invalid KLV data Value length"},
        DecodeCase{"NegativeLength", join({item(1, bytes({1})), bytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0})}),
                   {{1, bytes({1})}}, "Invalid KLV data Value length"},
        DecodeCase{"RepeatedKeyKeepsTheFirst",
                   join({item(5, bytes({51})), item(2, bytes({2})), item(5, bytes({52}))}),
                   {{2, bytes({2})}, {5, bytes({51})}}, ""},
        DecodeCase{"NegativeKey", item(-4, bytes({4})), {{-4, bytes({4})}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys are ordered as signed numbers: -1 comes before 0 and 3, although its bytes on the wire are
// all 0xFF and would sort last as unsigned.
TEST(KlvEncodeTest, WritesItemsInAscendingKeyOrderNegativeFirst)
{
    const Items items{{3, bytes({3, 3})}, {-1, bytes({1})}, {0, {}}};

    EXPECT_EQ(Converter::encode(items), join({item(-1, bytes({1})), item(0, {}), item(3, bytes({3, 3}))}));
    EXPECT_TRUE(Converter::encode({}).empty());
}

TEST(KlvEncodeTest, DecodingTheEncodingGivesTheSameItems)
{
    // Includes an empty value and a negative key, and lengths of 200 and 248, whose low byte has
    // its top bit set and must not be taken for a sign.
    const Items items{{1, filled(200, 7)}, {3, value248}, {42, bytes({1, 2, 3})}, {-7, {}}};

    EXPECT_EQ(Converter::decode(Converter::encode(items)), items);
}

// Decoding goes through a map, which sorts the keys and drops repeats. Keys 3, 1 are therefore
// written back as 1, 3, and of the 18 bytes with key 1 twice only the first 9 return.
TEST(KlvEncodeTest, EncodingTheDecodingGivesTheBytesOnlyForAscendingUniqueKeys)
{
    const Bytes ascending = join({item(1, bytes({1})), item(3, bytes({3}))});
    const Bytes unordered = join({item(3, bytes({3})), item(1, bytes({1}))});
    const Bytes repeated = join({item(1, bytes({1})), item(1, bytes({2}))});

    EXPECT_EQ(Converter::encode(Converter::decode(ascending)), ascending);
    EXPECT_NE(Converter::encode(Converter::decode(unordered)), unordered);
    EXPECT_NE(Converter::encode(Converter::decode(repeated)), repeated);
}

} // namespace
} // namespace klv_converter_test
