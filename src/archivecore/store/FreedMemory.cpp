#include "archivecore/store/FreedMemory.h"

#include "log/Logger.h"

#include "qttypes/MemoryGiveBack.h"

#include <atomic>

namespace qel::archive::store {

namespace {

std::atomic<bool> giveBackPending{false};
std::atomic<bool> settledGiveBackPending{false};
// Of the give-backs of large batches, those asked and not yet told in the log.
std::atomic<int> giveBacksDue{0};

// One give-back `delay` from now for all that is noted until it runs, by the process's give-back, off every thread
// that serves or stores. What is noted once it has run (its record aside) asks for the next.
void scheduleGiveBack(std::atomic<bool>& pending, std::chrono::milliseconds delay, std::atomic<int>* due = nullptr)
{
    if (pending.exchange(true)) {
        return;
    }
    if (due != nullptr) {
        ++*due;
    }
    appkit::MemoryGiveBack::process().ask(delay, [&pending, due](bool released) {
        pending = false;
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Freed memory of large batches given back to the system" << (released ? "" : " (none was free)");
        if (due != nullptr) {
            --*due;
        }
    });
}

} // namespace

void FreedMemory::noteLargeBatch()
{
    scheduleGiveBack(giveBackPending, giveBackDelay, &giveBacksDue);
}

void FreedMemory::noteOutageOver(std::chrono::milliseconds settle)
{
    noteLargeBatch();
    scheduleGiveBack(settledGiveBackPending, settle);
}

bool FreedMemory::pending()
{
    return giveBacksDue.load() > 0;
}

} // namespace qel::archive::store
