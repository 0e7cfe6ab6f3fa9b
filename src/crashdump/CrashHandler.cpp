/*
 * Writes a text dump of the process, either when one of the listed fatal signals arrives or on
 * request. init opens the folder, chooses the crash file's name and installs onCrash, which then
 * only has to create the file, write the text and raise the signal again. writeMinidump goes
 * through the same writeDump with a fresh name and signal 0. The state sits in namespace variables
 * because a signal handler is given no object. Without init the folder descriptor stays -1 and a
 * requested dump is skipped.
 */
#include "crashdump/CrashHandler.h"

#include "crashdump/ThreadSignalStack.h"

#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef QEL_VERSION_TEXT
#define QEL_VERSION_TEXT "unknown"
#endif

namespace crashdump {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// A name takes 40 bytes, 36 of UUID and 4 of ".dmp", which leaves room for the ending zero.
constexpr std::size_t nameSize = 64;
constexpr int maxFrames = 128;

// Everything the handler needs, prepared by init: it must not allocate or open the folder by path.
std::atomic<bool> installed{false};
int folderDescriptor = -1;
// Chosen in init, since making a UUID text allocates and so cannot be left to the handler.
char dumpName[nameSize] = {};
bool reportToSystem = false;

void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; on an
    // error the rest of the text is dropped.
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Numbers formatted by hand: printf is not safe in a signal handler.
void writeNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    int at = 0;
    // The body runs at least once, so 0 gives "0". Digits come lowest first: 26 in base 16 gives
    // 'a', then '1', and the loop below turns them round to "1a".
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[at++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value > 0 && at < static_cast<int>(sizeof(digits)));
    char text[34];
    int out = 0;
    while (at > 0) {
        text[out++] = digits[--at];
    }
    text[out] = '\0';
    writeText(fd, text);
}

void writeSigned(int fd, long long value)
{
    if (value < 0) {
        writeText(fd, "-");
        // Negating the smallest long long would overflow, so one is added before the negation and
        // again as unsigned: -5 becomes 4, then 5.
        writeNumber(fd, static_cast<unsigned long long>(-(value + 1)) + 1, 10);
        return;
    }
    writeNumber(fd, static_cast<unsigned long long>(value), 10);
}

const char* signalName(int signal)
{
    switch (signal) {
    // No real signal has the number 0, so it marks a dump asked for by writeMinidump.
    case 0:
        return "requested";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown";
    }
}

// Copies until read reports the end, without asking for a size first. A source that cannot be
// opened adds nothing, and what the dump already holds stays.
void copyFile(int fd, const char* path)
{
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t written = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
            if (written <= 0) {
                ::close(source);
                return;
            }
            done += written;
        }
    }
    ::close(source);
}

// Each piece goes straight to the descriptor without buffering, so the signal, code and address
// are already in the file if walking a damaged stack fails later on.
void writeDump(int fd, int signal, int code, const void* address)
{
    writeText(fd, "qel-archive crash dump\nVersion: " QEL_VERSION_TEXT "\nSignal: ");
    writeSigned(fd, signal);
    writeText(fd, " (");
    writeText(fd, signalName(signal));
    writeText(fd, ")\nCode: ");
    writeSigned(fd, code);
    writeText(fd, "\nAddress: 0x");
    writeNumber(fd, reinterpret_cast<unsigned long long>(address), 16);
    writeText(fd, "\nPid: ");
    writeSigned(fd, ::getpid());
    writeText(fd, "\nThread: ");
    writeSigned(fd, static_cast<long long>(::syscall(SYS_gettid)));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeText(fd, "\nTime: ");
    writeSigned(fd, static_cast<long long>(now.tv_sec));
    writeText(fd, "\nBacktrace:\n");
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "Maps:\n");
    copyFile(fd, "/proc/self/maps");
}

int createDumpFile(const char* name)
{
    // O_EXCL refuses a name that exists, so no earlier dump is overwritten; 0600 lets only the
    // owner read the file.
    return ::openat(folderDescriptor, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

void onCrash(int signal, siginfo_t* info, void*)
{
    const int fd = createDumpFile(dumpName);
    if (fd >= 0) {
        writeDump(fd, signal, info != nullptr ? info->si_code : 0, info != nullptr ? info->si_addr : nullptr);
        ::close(fd);
    }
    // The process ends by the signal it got, as it would have without this handler.
    struct sigaction standard{};
    // The signal stays blocked while its handler runs, so the one raised below is delivered when
    // onCrash returns, and by then the default action is back.
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

void makeName(char (&name)[nameSize])
{
    const QByteArray text = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toLower() + ".dmp";
    std::memset(name, 0, nameSize);
    // At most 63 bytes are copied over a zeroed buffer, so the name always ends in a zero.
    std::memcpy(name, text.constData(), std::min<std::size_t>(static_cast<std::size_t>(text.size()), nameSize - 1));
}

} // namespace

class CrashHandlerPrivate
{
};

CrashHandler& CrashHandler::instance()
{
    static CrashHandler handler;
    return handler;
}

CrashHandler::CrashHandler()
    : d(std::make_unique<CrashHandlerPrivate>())
{
}

CrashHandler::~CrashHandler() = default;

void CrashHandler::init(const std::string& dumpPath)
{
    bool expected = false;
    // Only the first caller turns false into true; repeated or concurrent calls return here.
    if (!installed.compare_exchange_strong(expected, true)) {
        return;
    }
    folderDescriptor = ::open(dumpPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    makeName(dumpName);
    // The first call loads the unwinder, which must not happen inside the handler.
    void* frames[1];
    ::backtrace(frames, 1);

    // Threads started later get theirs as they start.
    ensureAlternateStack();
    struct sigaction action{};
    action.sa_sigaction = onCrash;
    // SA_SIGINFO passes the code and address to onCrash; SA_ONSTACK runs it on the alternate
    // stack, without which an overflowed stack would leave it no room.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : crashSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

void CrashHandler::setReportCrashesToSystem(bool report)
{
    reportToSystem = report;
}

void CrashHandler::writeMinidump()
{
    if (!installed || folderDescriptor < 0) {
        return;
    }
    char name[nameSize];
    makeName(name);
    const int fd = createDumpFile(name);
    if (fd < 0) {
        return;
    }
    writeDump(fd, 0, 0, nullptr);
    ::close(fd);
}

} // namespace crashdump
