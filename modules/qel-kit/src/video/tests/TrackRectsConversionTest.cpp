/*
 * Checks the conversion between a list of track rectangles and the fixed block of ten target slots
 * sent over RTP, in both directions and down to the bytes. From block to list, slots of zero size
 * vanish and the block's single time goes to each rectangle. From list to block, surplus
 * rectangles and id bytes are cut with a warning, and the last rectangle's time stands for all.
 * The helpers build slots and rectangles and read ids back, either as converted text or as the raw
 * field.
 */
#include "video/TrackRectsConversion.h"

#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace track_rects_conversion_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::video::detector::core::FrameRect;
using qel::video::detector::core::TrackRect;
using qel::video::detector::core::TrackRects;
using qel::video::detector::rtp::TargetRect;
using qel::video::detector::rtp::TargetRectsRTPParam;
using zef::conversion::convert;
using zef::conversion::To;
using zef::conversion::convertToTargetRect;
using zef::conversion::convertToTargetRects;

// The 250 ms part shows whether a conversion keeps milliseconds.
const QDateTime blockTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250), Qt::UTC);

TargetRect slot(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height, const char* id)
{
    TargetRect target{x, y, width, height, {}};
    // Copies no terminator: shorter ids end in the zeros set above, while an id of 16 bytes or
    // more fills the field with no zero at all.
    std::memcpy(target.id.data(), id, std::min(std::strlen(id), target.id.size()));
    return target;
}

TrackRect rect(std::uint16_t x, const QString& id, const QDateTime& time)
{
    return TrackRect{FrameRect{x, 20, 30, 40}, id, time};
}

std::vector<std::string> ids(const TrackRects& rects)
{
    std::vector<std::string> all;
    for (const auto& r : rects.rects) {
        all.push_back(r.trackId.toStdString());
    }
    return all;
}

std::string idText(const TargetRect& target)
{
    // Takes the whole field, zeros included, so comparing the results also checks the padding.
    return std::string(target.id.data(), target.id.size());
}

class BlockToRectsTest : public ::testing::Test
{
protected:
    // Rectangle times are instants: the local zone must not matter.
    testsupport::LocalTimeZone zone{"America/New_York"};
};

TEST_F(BlockToRectsTest, KeepsUsedSlotsInOrderWithoutGaps)
{
    TargetRectsRTPParam block;
    block.targets[0] = slot(1, 2, 3, 4, "track-0");
    block.targets[2] = slot(5, 6, 7, 8, "track-2");
    // One zero side is not enough to make a slot unused: this one is kept, while the next, with
    // both sides zero, is skipped in spite of its id.
    block.targets[5] = slot(9, 9, 0, 5, "tall");
    block.targets[7] = slot(11, 12, 0, 0, "ignored");
    block.time = blockTime.toMSecsSinceEpoch();

    const TrackRects rects = convert(block, To<TrackRects>());

    EXPECT_EQ(ids(rects), (std::vector<std::string>{"track-0", "track-2", "tall"}));
    ASSERT_EQ(rects.rects.size(), 3u);
    EXPECT_EQ(rects.rects[1].rect.x, 5);
    EXPECT_EQ(rects.rects[1].rect.y, 6);
    EXPECT_EQ(rects.rects[1].rect.width, 7);
    EXPECT_EQ(rects.rects[1].rect.height, 8);
    for (const auto& r : rects.rects) {
        // QDateTime equality compares instants, so this holds whichever time zone the result is
        // expressed in.
        EXPECT_EQ(r.time, blockTime);
        EXPECT_EQ(r.time.toMSecsSinceEpoch(), blockTime.toMSecsSinceEpoch());
    }
}

TEST_F(BlockToRectsTest, IdFillingAllSixteenBytesIsReadWithinTheSlot)
{
    TargetRectsRTPParam block;
    // With no zero in the field, a read that looked only for a terminator would run on into the
    // next slot.
    block.targets[0] = slot(1, 1, 1, 1, "0123456789abcdef");
    block.targets[1] = slot(1, 1, 1, 1, "next-slot");
    const TrackRects rects = convert(block, To<TrackRects>());

    EXPECT_EQ(ids(rects), (std::vector<std::string>{"0123456789abcdef", "next-slot"}));
}

TEST_F(BlockToRectsTest, BytesAfterTheZeroOfAnIdAreIgnored)
{
    TargetRectsRTPParam block;
    block.targets[0] = slot(1, 1, 1, 1, "abc");
    // Bytes 3 and 4 stay zero, so the id ends before this stray byte.
    block.targets[0].id[5] = 'x';
    EXPECT_EQ(ids(convert(block, To<TrackRects>())), std::vector<std::string>{"abc"});
}

TEST_F(BlockToRectsTest, TimeZeroIsTheEpochAndAnEmptyBlockGivesNoRects)
{
    TargetRectsRTPParam block;
    // Slots nobody filled have zero size, so none becomes a rectangle.
    EXPECT_TRUE(convert(block, To<TrackRects>()).rects.empty());

    block.targets[3] = slot(1, 1, 2, 2, "t");
    const auto rects = convert(block, To<TrackRects>());
    ASSERT_EQ(rects.rects.size(), 1u);
    EXPECT_EQ(rects.rects[0].time.toUTC(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(RectsToBlockTest, TwelveRectsFillTenSlotsAndWarn)
{
    testsupport::LogCapture log;
    TrackRects rects;
    for (int i = 0; i < 12; ++i) {
        // Both x and id carry the index, so a lost or reordered rectangle would show; the last two
        // of the 12 do not fit.
        rects.rects.push_back(rect(static_cast<std::uint16_t>(i + 1), QString("id-%1").arg(i), blockTime));
    }

    const TargetRectsRTPParam block = convertToTargetRects(rects);

    EXPECT_EQ(log.messages(SeverityLevel::WARNING),
              std::vector<std::string>{"Max targets for RTP is 10, 2 tracks will be lost"});
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(block.targets[i].x, i + 1);
        // c_str() ends the text at the first padding zero, which the expected string does not
        // have.
        EXPECT_EQ(idText(block.targets[i]).c_str(), "id-" + std::to_string(i));
    }
}

struct IdCase
{
    const char* name;
    QString id;
    std::string stored; // all 16 bytes of the field
    // True when the UTF-8 form exceeds 16 bytes, not 16 characters: the MultiByteCut id has 16
    // characters but 17 bytes.
    bool warned;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages.
void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrackIdToSlotTest : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(TrackIdToSlotTest, StoresAtMostSixteenBytes)
{
    const auto& c = GetParam();
    testsupport::LogCapture log;

    const TargetRect target = convertToTargetRect(rect(3, c.id, blockTime));

    EXPECT_EQ(idText(target), c.stored);
    if (c.warned) {
        // The warning quotes the full id, not the shortened one that was stored.
        EXPECT_EQ(log.messages(SeverityLevel::WARNING),
                  std::vector<std::string>{"Track id: " + c.id.toStdString() + " longer that need for RTP"});
    } else {
        EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TrackIdToSlotTest,
    ::testing::Values(IdCase{"Short", "abc", std::string("abc") + std::string(13, '\0'), false},
                      IdCase{"ExactlySixteen", "0123456789abcdef", "0123456789abcdef", false},
                      IdCase{"Seventeen", "0123456789abcdefg", "0123456789abcdef", true},
                      // Cut by bytes: the two-byte letter at bytes 16 and 17 loses its second byte.
                      IdCase{"MultiByteCut", QString::fromUtf8("0123456789abcde\xc3\xa9"),
                             std::string("0123456789abcde\xc3"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RectsToBlockTest, BlockTakesTheLastRectsTimeOrNow)
{
    TrackRects rects;
    rects.rects.push_back(rect(1, "a", blockTime));
    rects.rects.push_back(rect(2, "b", blockTime.addSecs(5)));
    EXPECT_EQ(convert(rects, To<TargetRectsRTPParam>()).time, blockTime.addSecs(5).toMSecsSinceEpoch());

    // An empty list has no last time, so the block takes the current one. Reading the clock on
    // both sides bounds it, and the bounds are inclusive because all three reads may fall in the
    // same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const TargetRectsRTPParam empty = convert(TrackRects{}, To<TargetRectsRTPParam>());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(empty.time, before);
    EXPECT_LE(empty.time, after);
    for (const auto& target : empty.targets) {
        EXPECT_EQ(target.width, 0);
        EXPECT_EQ(target.height, 0);
    }
}

TEST(RectsToBlockTest, RoundTripThroughTheWireBytesKeepsValuesAtTheLastTime)
{
    // A zone 5:30 ahead of UTC would expose a time taken as local on either leg.
    testsupport::LocalTimeZone zone("Asia/Kolkata");
    TrackRects rects;
    for (int i = 0; i < 10; ++i) {
        // The first rectangle sits at 0,0 but is 1 wide and 7 high, so it is not mistaken for an
        // unused slot.
        rects.rects.push_back(TrackRect{FrameRect{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(2 * i),
                                                  static_cast<std::uint16_t>(i + 1), 7},
                                        QString("t%1").arg(i), blockTime.addMSecs(i)});
    }
    // Sixteen bytes, the longest id that survives the trip whole.
    rects.rects[9].trackId = "fedcba9876543210";

    const std::vector<std::byte> wire = convert(rects, To<TargetRectsRTPParam>()).toBytes();
    // fromBytes gets only a pointer and no length, so the size must be right before it reads.
    ASSERT_EQ(wire.size(), TargetRectsRTPParam::wireSize);
    const TrackRects back = convert(TargetRectsRTPParam::fromBytes(wire.data()), To<TrackRects>());

    ASSERT_EQ(back.rects.size(), rects.rects.size());
    for (std::size_t i = 0; i < rects.rects.size(); ++i) {
        EXPECT_EQ(back.rects[i].rect.x, rects.rects[i].rect.x);
        EXPECT_EQ(back.rects[i].rect.y, rects.rects[i].rect.y);
        EXPECT_EQ(back.rects[i].rect.width, rects.rects[i].rect.width);
        EXPECT_EQ(back.rects[i].rect.height, rects.rects[i].rect.height);
        EXPECT_EQ(back.rects[i].trackId, rects.rects[i].trackId);
        // The block has room for one time: the offsets of 0 to 8 ms are lost and all come back as
        // blockTime plus 9 ms.
        EXPECT_EQ(back.rects[i].time, rects.rects[9].time);
    }
}

TEST(TargetRectsWireTest, LayoutIsLittleEndianWithSlotsOfTwentyFourBytes)
{
    TargetRectsRTPParam block;
    // Slot 1 starts at byte 24: x at 24, y at 26, width at 28, height at 30, and the id from 32 to
    // 47. Each number has two different bytes, so a swapped order would show.
    block.targets[1] = slot(0x0102, 0x0304, 0x0506, 0x0708, "id");
    block.time = 0x1122334455667788;
    const std::vector<std::byte> wire = block.toBytes();

    // Ten slots of 24 bytes make 240, and the 8-byte time follows them.
    ASSERT_EQ(wire.size(), 248u);
    const auto at = [&](std::size_t i) { return static_cast<int>(wire[i]); };
    EXPECT_EQ(at(24), 0x02);
    EXPECT_EQ(at(25), 0x01);
    EXPECT_EQ(at(30), 0x08);
    EXPECT_EQ(at(31), 0x07);
    EXPECT_EQ(at(32), 'i');
    EXPECT_EQ(at(33), 'd');
    EXPECT_EQ(at(34), 0);
    // The time's lowest byte comes first, at 240, and its highest last, at 247.
    EXPECT_EQ(at(240), 0x88);
    EXPECT_EQ(at(247), 0x11);
    const TargetRectsRTPParam back = TargetRectsRTPParam::fromBytes(wire.data());
    EXPECT_EQ(back.time, block.time);
    EXPECT_EQ(back.targets[1].width, 0x0506);
    EXPECT_EQ(idText(back.targets[1]), idText(block.targets[1]));
}

} // namespace
} // namespace track_rects_conversion_test
