#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::archive::broadcastmessage {

// Messages waiting in arrival order while their writes fail, their texts packed one after another in blocks mapped
// from the system apart from the heap. Held as strings, a minute's backlog spreads over the heap among what other
// threads allocate meanwhile, and those neighbours keep its pages resident long after it was written; a block goes
// back to the system whole as soon as its last message is taken.
// Invariants: messages come out in the order they went in; a message is in exactly one block.
class PackedMessages
{
public:
    // The size of a block; a larger message gets a block of its own size.
    static constexpr std::size_t blockBytes = 1024 * 1024;

    PackedMessages() = default;
    ~PackedMessages();
    PackedMessages(const PackedMessages&) = delete;
    PackedMessages& operator=(const PackedMessages&) = delete;

    // False when no block could be mapped: the message is then not kept.
    bool push(const BroadcastMessage& message);
    // The oldest messages, as many as `count` and their texts within `bytes` allows, and at least one unless empty.
    std::vector<BroadcastMessage> front(std::size_t count, std::size_t bytes) const;
    // Removes the `count` oldest messages (all, when there are fewer).
    void dropFront(std::size_t count);

    std::size_t size() const;
    // The bytes of the messages' texts.
    std::size_t bytes() const;
    bool empty() const;
    // The bytes mapped for the blocks.
    std::size_t mappedBytes() const;

private:
    struct Block
    {
        char* data = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
        // Where the oldest message not dropped begins.
        std::size_t readAt = 0;
        std::size_t count = 0;
    };
    struct Header
    {
        std::int64_t msecs;
        std::uint64_t size;
    };

    bool addBlock(std::size_t atLeast);
    static void unmap(Block& block);

    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
    std::size_t m_bytes = 0;
};

} // namespace qel::archive::broadcastmessage
