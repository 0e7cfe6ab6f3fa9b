#pragma once

#include <chrono>
#include <cstddef>

namespace qel::archive::store {

// What a large batch freed, given back to the system. glibc's malloc keeps the pages it frees in its arenas and
// below the top of its heap for the next allocation: a live track of a million points, read in messages of 20,000,
// left the service some 370 MB larger long after its points were written, although nothing held them any more.
class FreedMemory
{
public:
    // A batch, a feed update or a write of at least this many track points (some 2.5 MB) counts as large.
    static constexpr std::size_t largePoints = 10000;
    // And a write of at least this much message text.
    static constexpr std::size_t largeBytes = 8 * 1024 * 1024;
    // How long after a large batch its memory is given back: by then the batches that come with it are done too,
    // and a feed of many large batches costs one give-back in that time, not one each.
    static constexpr std::chrono::milliseconds giveBackDelay{2000};

    // Any thread: the allocator's free pages go back to the system once, giveBackDelay later, by the process's
    // give-back on its own thread (one give-back for all that was noted meanwhile, whichever thread noted it).
    static void noteLargeBatch();
    // What the end of an outage stirs up (every session reconnecting, every store writing what waited, at once)
    // has settled by then.
    static constexpr std::chrono::milliseconds settleDelay{60000};

    // Any thread, at the end of an outage of a writer: as noteLargeBatch, and once more `settle` later (one for all
    // outages that end meanwhile), for the free pages of what came after the first give-back.
    static void noteOutageOver(std::chrono::milliseconds settle = settleDelay);
    // Whether a give-back of large batches is due, or done and not yet told in the log (tests wait for both).
    static bool pending();
};

} // namespace qel::archive::store
