// Installs the crash handler for the folder given first, then overflows the stack of a thread of the kind
// given second ("std", "qthread", "pool") or of the main thread ("main"). Ends by the crash's signal.
#include "crashdump/CrashHandler.h"
#include "crashdump/ThreadSignalStack.h"

#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Each frame keeps a buffer the compiler cannot drop, and the call is not a tail call.
int overflow(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return overflow(depth + 1) + frame[0];
}

void crashHere()
{
    // What a thread started after the handler had when it ran.
    std::fprintf(stderr, "alternate stack: %s\n", crashdump::hasAlternateStack() ? "yes" : "no");
    std::fflush(stderr);
    overflow(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    crashdump::CrashHandler::instance().init(argv[1]);
    const char* kind = argv[2];
    if (std::strcmp(kind, "main") == 0) {
        crashHere();
    } else if (std::strcmp(kind, "std") == 0) {
        std::thread(crashHere).join();
    } else if (std::strcmp(kind, "qthread") == 0) {
        QThread* thread = QThread::create(crashHere);
        thread->start();
        thread->wait();
    } else if (std::strcmp(kind, "pool") == 0) {
        QThreadPool::globalInstance()->start(crashHere);
        QThreadPool::globalInstance()->waitForDone();
    }
    return 3;
}
