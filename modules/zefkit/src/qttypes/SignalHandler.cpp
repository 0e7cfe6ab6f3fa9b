#include "qttypes/SignalHandler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appkit {
namespace {

// The handler may only touch async-signal-safe things: it writes one byte into
// a socket pair whose other end a QSocketNotifier watches on the main thread.
int signalSockets[2] = {-1, -1};
// The first signal caught; set once, by the handler only. Lock-free, so the handler may touch it.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool caught = false;
QPointer<QSocketNotifier> notifier;

extern "C" void onTerminationSignal(int signalNumber)
{
    int none = 0;
    if (!firstSignal.compare_exchange_strong(none, signalNumber)) {
        _exit(128 + signalNumber);
    }
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // Non-blocking: if the socket is full a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

bool createSockets()
{
    if (signalSockets[0] >= 0) {
        return true;
    }
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        return false;
    }
    signalSockets[0] = sockets[0];
    signalSockets[1] = sockets[1];
    return true;
}

void installHandler(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchTerminationSignals()
{
    // Without the socket pair a signal still counts; only the loop would not hear it.
    createSockets();
    if (caught) {
        return;
    }
    caught = true;
    installHandler(SIGTERM);
    installHandler(SIGINT);
}

int terminationSignal()
{
    return firstSignal.load();
}

void installSignalHandler(QCoreApplication* application, std::function<void(int signalNumber)> beforeQuit)
{
    if (application == nullptr || !createSockets()) {
        return;
    }

    delete notifier.data();
    notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, application);
    QObject::connect(notifier.data(), &QSocketNotifier::activated, application,
                     [application, beforeQuit = std::move(beforeQuit)]() {
        char bytes[16];
        int first = 0;
        for (ssize_t read = 0; (read = ::read(signalSockets[1], bytes, sizeof(bytes))) > 0;) {
            if (first == 0) {
                first = static_cast<unsigned char>(bytes[0]);
            }
        }
        if (beforeQuit && first != 0) {
            beforeQuit(first);
        }
        application->quit();
    });

    catchTerminationSignals();
}

}  // namespace appkit
