#include "crashdump/ThreadSignalStack.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace crashdump {

namespace {

constexpr std::size_t minimumStackBytes = 64 * 1024;

std::size_t stackBytes()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const long wanted = std::max<long>(static_cast<long>(minimumStackBytes), ::sysconf(_SC_SIGSTKSZ));
    return static_cast<std::size_t>((wanted + page - 1) / page * page);
}

// A thread's own alternate stack, with a guard page below it, given back when the thread ends.
class OwnAlternateStack
{
public:
    OwnAlternateStack()
    {
        stack_t current{};
        // A stack set up before (the sanitizers give their threads one) is kept.
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
            return;
        }
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size = stackBytes() + page;
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        ::mprotect(mapped, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapped) + page;
        stack.ss_size = size - page;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapped, size);
            return;
        }
        memory = mapped;
    }

    ~OwnAlternateStack()
    {
        if (memory == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, size);
    }

    OwnAlternateStack(const OwnAlternateStack&) = delete;
    OwnAlternateStack& operator=(const OwnAlternateStack&) = delete;

private:
    void* memory = nullptr;
    std::size_t size = 0;
};

struct ThreadStart
{
    void* (*routine)(void*);
    void* argument;
};

void* startWithAlternateStack(void* start)
{
    const ThreadStart given = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    // Its destructor also runs when the thread ends by pthread_exit or cancellation, which unwind.
    const OwnAlternateStack stack;
    return given.routine(given.argument);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreate nextPthreadCreate()
{
    static const auto next = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

} // namespace

bool ensureAlternateStack()
{
    static thread_local std::unique_ptr<OwnAlternateStack> stack;
    if (!stack) {
        stack = std::make_unique<OwnAlternateStack>();
    }
    return hasAlternateStack();
}

bool hasAlternateStack()
{
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

} // namespace crashdump

// Every thread of the process (Qt's, the thread pools', the HTTP server's, GStreamer's) starts through here,
// so that a stack overflow on any of them still reaches the crash handler: the handler runs on the
// alternate stack, which the overflowing thread's own stack cannot provide.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    const crashdump::PthreadCreate next = crashdump::nextPthreadCreate();
    if (next == nullptr) {
        return EAGAIN;
    }
    auto* start = new (std::nothrow) crashdump::ThreadStart{routine, argument};
    if (start == nullptr) {
        return EAGAIN;
    }
    const int created = next(thread, attributes, crashdump::startWithAlternateStack, start);
    if (created != 0) {
        delete start;
    }
    return created;
}
