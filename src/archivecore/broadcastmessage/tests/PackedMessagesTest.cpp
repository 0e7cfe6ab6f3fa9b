/*
 * Checks a first-in, first-out store that keeps messages in mapped memory blocks. push adds at the
 * back, front returns the oldest messages without removing them, and dropFront removes as many as
 * the caller names, so a reader calls these two in turn. bytes counts the texts held and
 * mappedBytes the blocks behind them; both must be zero once everything is dropped.
 */
#include "archivecore/broadcastmessage/PackedMessages.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace packed_messages_test {

using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::broadcastmessage::PackedMessages;

const QDateTime time0 = QDateTime::fromMSecsSinceEpoch(1766000000123, Qt::UTC);

// Texts of every size up to a few KiB, each naming its number; one of 3 MiB (larger than a block), one without a
// time and one empty.
std::vector<BroadcastMessage> feed(int count)
{
    std::vector<BroadcastMessage> messages;
    for (int i = 0; i < count; ++i) {
        std::string text = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(static_cast<std::size_t>(i % 3000), 'x') + "\"}";
        // Only a count above 702 brings all three special messages into the feed.
        if (i == 700) {
            text.append(3 * 1024 * 1024, ' ');
        }
        if (i == 701) {
            text.clear();
        }
        messages.push_back({text, i == 702 ? QDateTime() : time0.addMSecs(i)});
    }
    return messages;
}

TEST(PackedMessages, GivesBackEveryMessageInItsOrderWithItsTimeAndFreesEachBlockWhenTaken)
{
    const std::vector<BroadcastMessage> sent = feed(2000);
    PackedMessages packed;
    std::size_t bytes = 0;
    for (const auto& message : sent) {
        ASSERT_TRUE(packed.push(message));
        bytes += message.message.size();
    }
    EXPECT_EQ(packed.size(), sent.size());
    EXPECT_EQ(packed.bytes(), bytes);
    const std::size_t mapped = packed.mappedBytes();
    // Blocks of a MiB, the large message in one of its own: little more than the texts.
    EXPECT_GE(mapped, bytes);
    EXPECT_LT(mapped, bytes + 3 * PackedMessages::blockBytes);

    std::vector<BroadcastMessage> received;
    while (!packed.empty()) {
        // Both limits come into play: the first 97 texts total only about 6 KB, so the count ends
        // that batch, while near message 1000 about 64 texts fill the 64 KiB.
        const std::vector<BroadcastMessage> batch = packed.front(97, 64 * 1024);
        // An empty batch would drop nothing, and the loop would never end.
        ASSERT_FALSE(batch.empty());
        // The batch is still read after this call, so it must not depend on the blocks being
        // freed.
        packed.dropFront(batch.size());
        received.insert(received.end(), batch.begin(), batch.end());
        EXPECT_LE(packed.mappedBytes(), mapped);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(received[i].message, sent[i].message) << i;
        ASSERT_EQ(received[i].time, sent[i].time) << i;
        // Message 702 has to come back without a time, not with a substitute for one.
        ASSERT_EQ(received[i].time.isValid(), sent[i].time.isValid()) << i;
    }
    EXPECT_EQ(packed.bytes(), 0u);
    EXPECT_EQ(packed.mappedBytes(), 0u);
}

struct FrontCase
{
    std::size_t count;
    std::size_t bytes;
    std::size_t expected;
};

class PackedMessagesFront : public ::testing::TestWithParam<FrontCase>
{
};

TEST_P(PackedMessagesFront, TakesTheCountWithinTheBytesAndAtLeastOne)
{
    PackedMessages packed;
    // Ten messages of 100 bytes.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(packed.push({std::string(100, static_cast<char>('a' + i)), time0}));
    }
    const auto batch = packed.front(GetParam().count, GetParam().bytes);
    ASSERT_EQ(batch.size(), GetParam().expected);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].message, std::string(100, static_cast<char>('a' + i)));
    }
    // Taking does not remove.
    EXPECT_EQ(packed.size(), 10u);
}

// With a limit of 350 bytes three messages make 300 and a fourth would make 400, so three come
// back; a limit of exactly 300 still admits the third. A limit of 10 is less than one message, yet
// the first is returned so that a reader can go on. A count of 0 overrides that and gives nothing.
INSTANTIATE_TEST_SUITE_P(Bounds, PackedMessagesFront,
                         ::testing::Values(FrontCase{3, 1000000, 3}, FrontCase{100, 1000000, 10},
                                           FrontCase{100, 350, 3}, FrontCase{100, 300, 3}, FrontCase{100, 10, 1},
                                           FrontCase{0, 1000000, 0}));

TEST(PackedMessages, DroppingPartOfABlockKeepsTheRestAndNewMessagesBehindIt)
{
    PackedMessages packed;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(packed.push({std::to_string(i), time0.addMSecs(i)}));
    }
    packed.dropFront(3);
    ASSERT_TRUE(packed.push({"5", time0.addMSecs(5)}));
    const auto rest = packed.front(10, 1000);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].message, "3");
    EXPECT_EQ(rest[2].message, "5");
    EXPECT_EQ(rest[2].time, time0.addMSecs(5));
    // Naming more messages than the three left empties the store.
    packed.dropFront(10);
    EXPECT_TRUE(packed.empty());
    EXPECT_EQ(packed.mappedBytes(), 0u);
}

} // namespace packed_messages_test
