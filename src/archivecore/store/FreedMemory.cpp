#include "archivecore/store/FreedMemory.h"

#include "log/Logger.h"

#include "qttypes/MemoryGiveBack.h"

#include <atomic>

namespace qel::archive::store {

namespace {

std::atomic<bool> giveBackPending{false};
std::atomic<bool> settledGiveBackPending{false};

// One give-back `delay` from now for all that is noted until it runs, by the process's give-back, off every thread
// that serves or stores.
void scheduleGiveBack(std::atomic<bool>& pending, std::chrono::milliseconds delay)
{
    if (pending.exchange(true)) {
        return;
    }
    appkit::MemoryGiveBack::process().ask(delay, [&pending](bool released) {
        pending = false;
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Freed memory of large batches given back to the system" << (released ? "" : " (none was free)");
    });
}

} // namespace

void FreedMemory::noteLargeBatch()
{
    scheduleGiveBack(giveBackPending, giveBackDelay);
}

void FreedMemory::noteOutageOver(std::chrono::milliseconds settle)
{
    noteLargeBatch();
    scheduleGiveBack(settledGiveBackPending, settle);
}

bool FreedMemory::pending()
{
    return giveBackPending.load();
}

} // namespace qel::archive::store
