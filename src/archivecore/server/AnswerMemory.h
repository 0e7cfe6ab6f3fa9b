#pragma once

#include <cstdint>

namespace qel::archive::server {

// The allocator's hold on the memory of the API's answers. glibc's malloc gives threads arenas of their own, up
// to eight per core, and keeps what is freed in each: an answer's short-lived heap stayed in the arena of
// whichever of the 64 workers built it, so the service grew with every worker that served a large answer.
class AnswerMemory
{
public:
    // Arenas of the whole process: the workers share them, and one answer's freed heap serves the next.
    static constexpr int allocatorArenas = 2;
    // An answer of at least this many track points (some 1 MiB of JSON) gives its memory back once it is sent.
    static constexpr std::int64_t largeAnswerPoints = 2000;
    // Early in main, before the threads start: bounds the arenas unless MALLOC_ARENA_MAX sets them. True when
    // the allocator took the bound (or the environment sets it).
    static bool boundAllocatorArenas();
    // Any thread: after a large answer, the allocator's free pages go back to the system once, a little later, on
    // the main thread (one give-back for the answers and store batches of that time).
    static void noteLargeAnswer();
};

} // namespace qel::archive::server
