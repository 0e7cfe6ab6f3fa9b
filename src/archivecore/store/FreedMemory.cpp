#include "archivecore/store/FreedMemory.h"

#include "log/Logger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>

#include <malloc.h>

namespace qel::archive::store {

namespace {

std::atomic<bool> giveBackPending{false};
std::atomic<bool> settledGiveBackPending{false};

// One give-back `delay` from now for all that is noted until it runs, on the main thread, whose timers live as long
// as the process: a store or collector that goes meanwhile takes no pending give-back with it.
void scheduleGiveBack(std::atomic<bool>& pending, std::chrono::milliseconds delay)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || pending.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [application, &pending, delay]() {
            QTimer::singleShot(delay, application, [&pending]() {
                pending = false;
                FreedMemory::giveBack();
            });
        },
        Qt::QueuedConnection);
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

void FreedMemory::giveBack()
{
    const int released = malloc_trim(0);
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
        << "Freed memory of large batches given back to the system" << (released != 0 ? "" : " (none was free)");
}

bool FreedMemory::pending()
{
    return giveBackPending.load();
}

} // namespace qel::archive::store
