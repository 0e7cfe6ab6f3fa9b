/*
 * Sets how many arenas malloc may use and passes a large answer's notice on to the store's
 * freed-memory code.
 */
#include "archivecore/server/AnswerMemory.h"

#include "archivecore/store/FreedMemory.h"

#include <cstdlib>

#include <malloc.h>

namespace qel::archive::server {

bool AnswerMemory::boundAllocatorArenas()
{
    // Only the variable's presence counts, so even an empty value leaves the setting alone.
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) {
        return true;
    }
    return mallopt(M_ARENA_MAX, allocatorArenas) == 1;
}

void AnswerMemory::noteLargeAnswer()
{
    store::FreedMemory::noteLargeBatch();
}

} // namespace qel::archive::server
