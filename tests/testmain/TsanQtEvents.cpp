#include "TsanQtEvents.h"

#include <sanitizer/tsan_interface.h>

#include <cstdarg>

#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>

// GLib's own functions, called by Qt's event dispatcher (the declarations of glib.h, without its headers).
extern "C" {
struct _GMainContext;
using GMainContext = _GMainContext;
GMainContext* g_main_context_default(void);
GMainContext* g_main_context_get_thread_default(void);
void g_main_context_wakeup(GMainContext* context);
}

namespace {

using Wakeup = void (*)(GMainContext*);

Wakeup glibWakeup()
{
    static const auto next = reinterpret_cast<Wakeup>(dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    return next;
}

} // namespace

// Qt calls this after it has queued an event for the context's thread: everything the poster did before is published.
// The executable's definition comes before GLib's in the lookup, so Qt's call lands here.
extern "C" void g_main_context_wakeup(GMainContext* context)
{
    __tsan_release(context);
    glibWakeup()(context);
}

// Qt's and GLib's mutexes, semaphores and wait conditions block and wake through futex calls of their own: a wake
// publishes what the waker did, and a waiter that returns has seen it (a blocking queued call waits so).
extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments)
    {
        argument = va_arg(list, long);
    }
    va_end(list);
    using Syscall = long (*)(long, ...);
    static const auto next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    if (number != SYS_futex)
    {
        return next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    }
    auto* word = reinterpret_cast<void*>(arguments[0]);
    auto* other = reinterpret_cast<void*>(arguments[4]);
    const long operation = arguments[1] & FUTEX_CMD_MASK;
    const bool wakes = operation == FUTEX_WAKE || operation == FUTEX_WAKE_BITSET || operation == FUTEX_WAKE_OP
                       || operation == FUTEX_REQUEUE || operation == FUTEX_CMP_REQUEUE;
    if (wakes)
    {
        __tsan_release(word);
        if (operation == FUTEX_WAKE_OP || operation == FUTEX_REQUEUE || operation == FUTEX_CMP_REQUEUE)
        {
            __tsan_release(other);
        }
    }
    const long result
        = next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    if (!wakes)
    {
        __tsan_acquire(word);
    }
    return result;
}

namespace testsupport {

bool TsanApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt pushes the context of each thread's event loop as the thread's default; the main thread's is GLib's default.
    GMainContext* context = g_main_context_get_thread_default();
    __tsan_acquire(context != nullptr ? context : g_main_context_default());
    return QCoreApplication::notify(receiver, event);
}

} // namespace testsupport
