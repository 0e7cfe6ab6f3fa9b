#include "archivecore/server/AnswerMemory.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdlib>

#include <malloc.h>

namespace qel::archive::server {

namespace {

std::atomic<bool> trimPending{false};

} // namespace

bool AnswerMemory::boundAllocatorArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) {
        return true;
    }
    return mallopt(M_ARENA_MAX, allocatorArenas) == 1;
}

void AnswerMemory::noteLargeAnswer(QObject* context)
{
    if (context == nullptr || trimPending.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [context]() {
            QTimer::singleShot(trimDelay, context, []() {
                trimPending = false;
                returnFreedMemory();
            });
        },
        Qt::QueuedConnection);
}

void AnswerMemory::returnFreedMemory()
{
    malloc_trim(0);
}

} // namespace qel::archive::server
