/*
 * Keeps a first-in, first-out queue of records, each a fixed header followed by its text, end to
 * end in blocks from mmap. A push appends to the last block and maps another when the record does
 * not fit. Reading and removing are separate steps: front copies the oldest messages out and
 * changes nothing, so a caller can write them and then pass the number written to dropFront. The
 * message and text totals are kept up to date by push and dropFront, and nothing here locks.
 */
#include "archivecore/broadcastmessage/PackedMessages.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

namespace qel::archive::broadcastmessage {

namespace {

// An invalid time has no milliseconds since the epoch.
constexpr std::int64_t invalidTime = std::numeric_limits<std::int64_t>::min();

std::size_t pageRounded(std::size_t bytes)
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, 4096 stays 4096 and 4097 becomes 8192.
    return (bytes + page - 1) / page * page;
}

} // namespace

PackedMessages::~PackedMessages()
{
    for (Block& block : m_blocks) {
        unmap(block);
    }
}

bool PackedMessages::push(const BroadcastMessage& message)
{
    const std::size_t record = sizeof(Header) + message.message.size();
    // A record is never split, so a tail too short for it stays unused. A failed mapping returns
    // before any total changes.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < record) {
        if (!addBlock(record)) {
            return false;
        }
    }
    Block& block = m_blocks.back();
    const Header header{message.time.isValid() ? message.time.toMSecsSinceEpoch() : invalidTime,
                        static_cast<std::uint64_t>(message.message.size())};
    // Copied bytewise because texts of any length leave the next header at an unaligned offset.
    std::memcpy(block.data + block.used, &header, sizeof(Header));
    std::memcpy(block.data + block.used + sizeof(Header), message.message.data(), message.message.size());
    block.used += record;
    ++block.count;
    ++m_size;
    m_bytes += message.message.size();
    return true;
}

std::vector<BroadcastMessage> PackedMessages::front(std::size_t count, std::size_t bytes) const
{
    std::vector<BroadcastMessage> messages;
    std::size_t taken = 0;
    for (const Block& block : m_blocks) {
        for (std::size_t at = block.readAt; at < block.used && messages.size() < count;) {
            Header header{};
            std::memcpy(&header, block.data + at, sizeof(Header));
            // The first message is taken whatever its size. With bytes at 100 and texts of 60 and
            // 50, only the first is returned, as 110 exceeds the limit; headers do not count.
            if (!messages.empty() && taken + header.size > bytes) {
                return messages;
            }
            BroadcastMessage message;
            message.message.assign(block.data + at + sizeof(Header), header.size);
            if (header.msecs != invalidTime) {
                message.time = QDateTime::fromMSecsSinceEpoch(header.msecs, Qt::UTC);
            }
            messages.push_back(std::move(message));
            taken += header.size;
            at += sizeof(Header) + header.size;
        }
        if (messages.size() >= count) {
            break;
        }
    }
    return messages;
}

void PackedMessages::dropFront(std::size_t count)
{
    std::size_t emptied = 0;
    for (Block& block : m_blocks) {
        // What remains of count carries into the next block: dropping 4 from blocks holding 3 and
        // 5 unmaps the first and leaves 4 in the second.
        for (; block.count > 0 && count > 0; --count) {
            Header header{};
            std::memcpy(&header, block.data + block.readAt, sizeof(Header));
            block.readAt += sizeof(Header) + header.size;
            --block.count;
            --m_size;
            m_bytes -= header.size;
        }
        if (block.count > 0) {
            break;
        }
        // Taken whole: back to the system at once.
        unmap(block);
        ++emptied;
    }
    // The emptied blocks are always the leading ones, so one erase after the loop removes them
    // without disturbing the iteration.
    m_blocks.erase(m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(emptied));
    if (m_blocks.empty()) {
        // Erasing keeps the vector's capacity; the swap releases it.
        std::vector<Block>().swap(m_blocks);
    }
}

std::size_t PackedMessages::size() const
{
    return m_size;
}

std::size_t PackedMessages::bytes() const
{
    return m_bytes;
}

bool PackedMessages::empty() const
{
    return m_size == 0;
}

std::size_t PackedMessages::mappedBytes() const
{
    std::size_t mapped = 0;
    for (const Block& block : m_blocks) {
        // Counts headers, dropped records and unused tails too.
        mapped += block.capacity;
    }
    return mapped;
}

bool PackedMessages::addBlock(std::size_t atLeast)
{
    const std::size_t capacity = pageRounded(std::max(blockBytes, atLeast));
    void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        return false;
    }
    m_blocks.push_back(Block{static_cast<char*>(data), capacity, 0, 0, 0});
    return true;
}

void PackedMessages::unmap(Block& block)
{
    if (block.data != nullptr) {
        ::munmap(block.data, block.capacity);
        block.data = nullptr;
    }
}

} // namespace qel::archive::broadcastmessage
