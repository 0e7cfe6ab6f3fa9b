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

} // namespace

void FreedMemory::noteLargeBatch()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || giveBackPending.exchange(true)) {
        return;
    }
    // On the main thread, whose timers live as long as the process: a store or collector that goes meanwhile takes
    // no pending give-back with it.
    QMetaObject::invokeMethod(
        application,
        [application]() {
            QTimer::singleShot(giveBackDelay, application, []() {
                giveBackPending = false;
                giveBack();
            });
        },
        Qt::QueuedConnection);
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
