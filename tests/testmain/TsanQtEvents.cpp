#include "TsanQtEvents.h"

#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <sanitizer/tsan_interface.h>

#include <cstdarg>
#include <functional>
#include <utility>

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
void g_main_context_pop_thread_default(GMainContext* context);
}

namespace {

// Stand-ins for what several threads share inside Qt: a signal queued to any receiver, any event delivered, any
// runnable of a pool that ended, any thread of Qt's that ended.
char queuedSignals;
char callsDone;
char runnablesDone;
char futuresReported;
char threadsDone;

// The library's own definition of a function this file defines in its place.
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Qt calls this after it has queued an event for the context's thread: everything the poster did before is published.
// The executable's definition comes before GLib's in the lookup, so Qt's call lands here.
extern "C" void g_main_context_wakeup(GMainContext* context)
{
    __tsan_release(context);
    static const auto library = next<void (*)(GMainContext*)>("g_main_context_wakeup");
    library(context);
}

// A thread of Qt's gives up its event loop's context just before it counts as finished: what it did is published for
// QThread::wait.
extern "C" void g_main_context_pop_thread_default(GMainContext* context)
{
    __tsan_release(&threadsDone);
    static const auto library = next<void (*)(GMainContext*)>("g_main_context_pop_thread_default");
    library(context);
}

// Qt's and GLib's mutexes, semaphores and wait conditions block and wake through futex calls of their own: a wake
// publishes what the waker did, and a waiter that returns has seen it.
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
    static const auto library = next<long (*)(long, ...)>("syscall");
    if (number != SYS_futex)
    {
        return library(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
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
        = library(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    if (!wakes)
    {
        __tsan_acquire(word);
    }
    return result;
}

// The calls below are the project's own calls into Qt (the executable's definitions come before the library's for
// them; Qt's calls inside itself stay Qt's).

// A call queued to an object: published before it is posted; a blocking one has seen all its receiver did.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    __tsan_release(object);
    static const auto library = next<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool invoked = library(object, slot, type, ret);
    if (type == Qt::BlockingQueuedConnection)
    {
        __tsan_acquire(&callsDone);
    }
    return invoked;
}

// A signal of the project's classes, which may be queued to a receiver on another thread.
void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    __tsan_release(&queuedSignals);
    static const auto library = next<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    library(sender, meta, localSignalIndex, argv);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    __tsan_release(receiver);
    static const auto library
        = next<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    library(receiver, event, priority);
}

// A function run by a thread pool has seen what its starter did; a wait for the pool sees what it did.
QRunnable* QRunnable::create(std::function<void()> functionToRun)
{
    auto* handOver = new char;
    __tsan_release(handOver);
    static const auto library = next<QRunnable* (*)(std::function<void()>)>("_ZN9QRunnable6createESt8functionIFvvEE");
    return library([handOver, run = std::move(functionToRun)]() {
        __tsan_acquire(handOver);
        delete handOver;
        run();
        __tsan_release(&runnablesDone);
    });
}

bool QThreadPool::waitForDone(int msecs)
{
    static const auto library = next<bool (*)(QThreadPool*, int)>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = library(this, msecs);
    __tsan_acquire(&runnablesDone);
    return done;
}

// A task of QtConcurrent::run: its start publishes what its starter did, its run begins by asking whether it was
// cancelled; its results and its end are published for whoever waits for them.
void QFutureInterfaceBase::reportStarted()
{
    __tsan_release(this);
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    library(this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    __tsan_acquire(const_cast<QFutureInterfaceBase*>(this));
    static const auto library
        = next<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    return library(this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    __tsan_release(&futuresReported);
    static const auto library
        = next<void (*)(QFutureInterfaceBase*, int, int)>("_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    library(this, beginIndex, endIndex);
}

void QFutureInterfaceBase::reportFinished()
{
    __tsan_release(&futuresReported);
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    library(this);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    static const auto library
        = next<void (*)(QFutureInterfaceBase*, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    library(this, resultIndex);
    __tsan_acquire(&futuresReported);
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    library(this);
    __tsan_acquire(&futuresReported);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto library = next<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = library(this, deadline);
    __tsan_acquire(&threadsDone);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto library = next<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = library(this, time);
    __tsan_acquire(&threadsDone);
    return ended;
}

namespace testsupport {

bool TsanApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt pushes the context of each thread's event loop as the thread's default; the main thread's is GLib's default.
    // (The event itself is not read here: Qt made it after the poster's last mark.)
    GMainContext* context = g_main_context_get_thread_default();
    __tsan_acquire(context != nullptr ? context : g_main_context_default());
    __tsan_acquire(receiver);
    __tsan_acquire(&queuedSignals);
    const bool handled = QCoreApplication::notify(receiver, event);
    // For the caller that waits for it (a blocking queued call).
    __tsan_release(&callsDone);
    return handled;
}

} // namespace testsupport
