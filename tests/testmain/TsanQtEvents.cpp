#include "TsanQtEvents.h"

#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMetaMethod>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

// The private classes read here: a queued call's event says which object sent the signal it carries, and holds
// the copies of its arguments; a signal's index tells its parameters.
#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qobject_p.h>

#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <new>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <linux/futex.h>
#include <sys/syscall.h>

// GLib's own functions, called by Qt's event dispatcher (the declarations of glib.h, without its headers), and the
// checker's own for reads it is not to see.
extern "C" {
struct _GMainContext;
using GMainContext = _GMainContext;
void g_main_context_wakeup(GMainContext* context);
void g_main_context_pop_thread_default(GMainContext* context);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
}

// Each mark below releases on a key of one hand-over and acquires on it where Qt delivers that hand-over, and nowhere
// else. Qt makes a queued call's event and the copies of its arguments inside the call that queues it, so the keys of
// such a call are released again after each allocation it makes, when Qt wakes the receiver's thread for it and when it
// ends; a delivery of such a call waits until the queueing of its key on another thread has ended:
// - an event posted: the event itself, acquired when it is delivered;
// - a call queued as a function (invokeMethod, QTimer::singleShot): the call, acquired when it runs; a blocking one
//   releases back to its caller when it has run;
// - a call queued by a slot's name: the receiver's named calls (key: one byte into the receiver), acquired when a
//   queued call without a sender is delivered to that receiver;
// - a signal: its sender, acquired when a queued call of that sender (one of the slots it reaches) is delivered; a
//   signal nobody receives orders nothing;
// - an object's deleteLater: its deletion (key: two bytes into the object), acquired when its deferred deletion is
//   delivered on the object's thread;
// - a function run by a thread pool: the function, acquired when it runs; its end, on the pool, for a wait for it;
// - a task's future: its shared state (the state's mutex as key), released when the task starts, reports and ends,
//   acquired when the task asks whether it was cancelled and when its results are waited for, and released and
//   acquired by each copy that lets go of its results or of the state;
// - a QThread's end: the thread, when it gives up its event loop and after each call still pending then (a single
//   shot not fired yet) that its end destroys; acquired by a wait for it that saw it end;
// - a queued call's text or byte array, which Qt destroys after the call in its own code: the count at the start of
//   its shared data, released when the call has run and acquired when Qt frees that data (the last holder's
//   release of the count orders the free after the other holders'); a call destroyed undelivered (its receiver
//   destroyed first) frees it too: the data a signal carries is acquired when it is freed, whoever frees it;
// - a futex word that Qt's or GLib's locks wake: the word, acquired by its waiters;
// - a mutex locked with a time limit, which the checker's runtime misses: the lock, as the checker's own.
// These are definitions of the executable, so the calls into Qt from the project and from Qt's other libraries
// (Network, WebSockets) land here first; Qt Core's calls inside itself stay Qt Core's.

namespace {

// The library's own definition of a function this file defines in its place.
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The checker's calls take keys as non-const pointers; nothing is written through them.
void* key(const void* address)
{
    return const_cast<void*>(address);
}

void* namedCallsOf(const QObject* receiver)
{
    return key(reinterpret_cast<const char*>(receiver) + 1);
}

void* deletionOf(const QObject* object)
{
    return key(reinterpret_cast<const char*>(object) + 2);
}

// Calls being queued into Qt right now, counted by their keys' slots (the count orders nothing for the checker).
constexpr std::size_t queueingSlots = 4096;
std::atomic<int> queueingNow[queueingSlots];

std::atomic<int>& queueingSlotOf(const void* handOver)
{
    return queueingNow[(reinterpret_cast<std::uintptr_t>(handOver) >> 3) % queueingSlots];
}

class Queueing;
// The calls this thread is queueing into Qt, innermost first.
thread_local Queueing* queueingHere = nullptr;

// The thread this one is ending: set when Qt's end of a thread gives up its event loop. The event dispatcher then
// destroys what it still holds (single shots not fired yet) before Qt counts the thread as finished.
thread_local QThread* endingHere = nullptr;

// One call being queued into Qt, for the calls into Qt it spans. Its key is released when it begins, after each
// allocation and wake-up Qt makes for it, and when it ends; a delivery of it waits for its end (see waitForQueueing),
// since Qt also constructs the call's arguments (with the project's copy constructors) after its allocations, and may
// deliver the call before the thread that queued it is back.
class Queueing
{
public:
    explicit Queueing(void* handOver)
        : m_key(handOver)
        , m_outer(queueingHere)
    {
        __tsan_release(m_key);
        queueingSlotOf(m_key).fetch_add(1, std::memory_order_relaxed);
        queueingHere = this;
    }
    ~Queueing()
    {
        queueingHere = m_outer;
        __tsan_release(m_key);
        queueingSlotOf(m_key).fetch_sub(1, std::memory_order_relaxed);
    }
    Queueing(const Queueing&) = delete;
    Queueing& operator=(const Queueing&) = delete;

    static void* current()
    {
        return queueingHere != nullptr ? queueingHere->m_key : nullptr;
    }

    // Whether this thread is queueing a call of the key itself (a nested event loop inside its emit).
    static bool here(const void* handOver)
    {
        for (const Queueing* call = queueingHere; call != nullptr; call = call->m_outer) {
            if (call->m_key == handOver) {
                return true;
            }
        }
        return false;
    }

private:
    void* m_key;
    Queueing* m_outer;
};

// Before a queued call is run: the calls of its key still being queued on other threads end first (a few
// microseconds), at most 2 s, in case the queueing one waits for this thread.
void waitForQueueing(void* handOver)
{
    if (Queueing::here(handOver)) {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (queueingSlotOf(handOver).load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

// A call queued as a function, wrapped so that its run acquires what its caller did before queueing it. Qt shares the
// call between its caller and its event with a count that the checker does not see: whichever thread lets go of it
// last destroys it, after the run.
class HandedOverCall : public QtPrivate::QSlotObjectBase
{
public:
    HandedOverCall(QtPrivate::QSlotObjectBase* call, char* done)
        : QSlotObjectBase(&HandedOverCall::impl)
        , m_call(call)
        , m_done(done)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** arguments, bool* result)
    {
        auto* handedOver = static_cast<HandedOverCall*>(self);
        switch (which) {
        case Destroy:
            __tsan_acquire(&handedOver->m_ran);
            handedOver->m_call->destroyIfLastRef();
            delete handedOver;
            if (endingHere != nullptr) {
                __tsan_release(endingHere);
            }
            break;
        case Call: {
            __tsan_acquire(handedOver);
            handedOver->m_call->call(receiver, arguments);
            // The call may be destroyed on another thread as soon as its run is released.
            char* done = handedOver->m_done;
            __tsan_release(&handedOver->m_ran);
            if (done != nullptr) {
                __tsan_release(done);
            }
            break;
        }
        default:
            *result = handedOver->m_call->compare(arguments);
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_call;
    // The blocking caller's key, alive while it waits.
    char* m_done;
    // The key of the run, for the destruction.
    char m_ran = 0;
};

// A function for a thread pool and the pool that runs it, once it is started.
struct PooledFunction
{
    QThreadPool* pool = nullptr;
};

// The last function QRunnable::create made on this thread, for the pool that starts it next.
thread_local QRunnable* lastCreated = nullptr;
thread_local PooledFunction* lastCreatedFunction = nullptr;

void* futureKey(const QFutureInterfaceBase* future)
{
    return future->mutex();
}

// The shared data of the texts and byte arrays of the queued call this thread has just run, until Qt has destroyed
// the call. Qt's code copies and destroys these types' data (their count lies at its start) for a queued call, and the
// project's inline code does so everywhere else: the checker sees only the project's side of the count. (The other
// types the project queues are copied and destroyed in Qt's code alone, as its JSON values and dates, or in the
// project's, as its own registered types.)
struct RunCall
{
    static constexpr int most = 10;
    const void* event = nullptr;
    const void* shared[most] = {};
    int count = 0;
};
thread_local RunCall runHere;

// The shared data of texts and byte arrays that signals carried, which Qt may copy into queued calls and free in its
// own code, delivered or not: one place for each of a hash's values (a later one takes an earlier's place, which then
// goes unmarked). Relaxed throughout, so that the table orders nothing itself.
constexpr std::size_t carriedPlaces = std::size_t(1) << 14;
std::atomic<const void*> carried[carriedPlaces];

std::atomic<const void*>& carriedPlace(const void* shared)
{
    return carried[(reinterpret_cast<std::uintptr_t>(shared) >> 4) % carriedPlaces];
}

// On the emitting thread, before Qt copies the arguments: the signal's texts and byte arrays that can be freed.
void noteCarried(const QMetaObject* meta, int localSignalIndex, void** argv)
{
    if (argv == nullptr) {
        return;
    }
    const QMetaMethod signal
        = QMetaObjectPrivate::signal(meta, localSignalIndex + QMetaObjectPrivate::signalOffset(meta));
    // The first is the place of a result.
    for (int i = 0; i < signal.parameterCount(); ++i) {
        const QArrayData* shared = nullptr;
        const int type = signal.parameterType(i);
        if (type == QMetaType::QString) {
            shared = static_cast<QString*>(argv[i + 1])->data_ptr();
        } else if (type == QMetaType::QByteArray) {
            shared = static_cast<QByteArray*>(argv[i + 1])->data_ptr();
        }
        if (shared != nullptr && !shared->ref.isStatic()) {
            carriedPlace(shared).store(shared, std::memory_order_relaxed);
        }
    }
}

void noteAllocation(const volatile void*, std::size_t) {}

// Before the checker sees a block freed: the free of the last holder's shared data is ordered after the other holders'
// releases of its count; the call's own event goes last.
void noteFree(const volatile void* block)
{
    const void* freed = const_cast<const void*>(block);
    std::atomic<const void*>& place = carriedPlace(freed);
    const void* expected = freed;
    if (place.load(std::memory_order_relaxed) == freed
        && place.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed, std::memory_order_relaxed)) {
        __tsan_acquire(key(freed));
    }
    RunCall& call = runHere;
    if (call.event == nullptr) {
        return;
    }
    if (block == call.event) {
        call = RunCall();
        return;
    }
    for (int i = 0; i < call.count; ++i) {
        if (call.shared[i] == block) {
            __tsan_acquire(key(call.shared[i]));
            call.shared[i] = nullptr;
        }
    }
}

const int freesNoted = __sanitizer_install_malloc_and_free_hooks(&noteAllocation, &noteFree);

// After a queued call has run: its texts' and byte arrays' counts are released, as Qt's release of them that follows.
void noteRunCall(QEvent* event)
{
    auto* call = dynamic_cast<QMetaCallEvent*>(event);
    if (call == nullptr) {
        return;
    }
    RunCall run;
    // Qt wrote the copies on the thread that queued the call, or the slot here; the event tells its arguments' count
    // only by where their types begin.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    void** arguments = call->args();
    const auto count = reinterpret_cast<void**>(call->types()) - arguments;
    // The first is the place of a result.
    for (std::ptrdiff_t i = 1; i < count && run.count < RunCall::most; ++i) {
        const void* shared = nullptr;
        if (call->types()[i] == QMetaType::QString) {
            shared = static_cast<QString*>(arguments[i])->data_ptr();
        } else if (call->types()[i] == QMetaType::QByteArray) {
            shared = static_cast<QByteArray*>(arguments[i])->data_ptr();
        }
        if (shared != nullptr) {
            run.shared[run.count++] = shared;
        }
    }
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    for (int i = 0; i < run.count; ++i) {
        __tsan_release(key(run.shared[i]));
    }
    if (run.count > 0) {
        run.event = event;
    }
    runHere = run;
}

} // namespace

// What Qt allocates while it queues a call (the event, the copies of the arguments) is the call's too: released after
// each allocation, before Qt can queue the event. (The executable's definition replaces the library's for every
// caller, as the language allows.)
void* operator new(std::size_t size)
{
    static const auto library = next<void* (*)(std::size_t)>("_Znwm");
    void* memory = library(size);
    if (void* handOver = Queueing::current()) {
        __tsan_release(handOver);
    }
    return memory;
}

// Qt calls this once it has queued an event for the context's thread (what it allocated with malloc is released here).
extern "C" void g_main_context_wakeup(GMainContext* context)
{
    if (void* handOver = Queueing::current()) {
        __tsan_release(handOver);
    }
    static const auto library = next<void (*)(GMainContext*)>("g_main_context_wakeup");
    library(context);
}

// A thread of Qt's gives up its event loop's context as it ends: what it did is published for a wait for that thread,
// and what its event dispatcher destroys after this (see endingHere).
extern "C" void g_main_context_pop_thread_default(GMainContext* context)
{
    endingHere = QThread::currentThread();
    __tsan_release(endingHere);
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
    for (long& argument : arguments) {
        argument = va_arg(list, long);
    }
    va_end(list);
    static const auto library = next<long (*)(long, ...)>("syscall");
    if (number != SYS_futex) {
        return library(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    }
    auto* word = reinterpret_cast<void*>(arguments[0]);
    auto* other = reinterpret_cast<void*>(arguments[4]);
    const long operation = arguments[1] & FUTEX_CMD_MASK;
    const bool wakes = operation == FUTEX_WAKE || operation == FUTEX_WAKE_BITSET || operation == FUTEX_WAKE_OP
                       || operation == FUTEX_REQUEUE || operation == FUTEX_CMP_REQUEUE;
    if (wakes) {
        __tsan_release(word);
        if (operation == FUTEX_WAKE_OP || operation == FUTEX_REQUEUE || operation == FUTEX_CMP_REQUEUE) {
            __tsan_release(other);
        }
    }
    const long result
        = library(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
    if (!wakes) {
        __tsan_acquire(word);
    }
    return result;
}

// The C++ library's timed waits for a mutex (std::timed_mutex::try_lock_until) lock through this call, which the
// checker's runtime of this compiler does not intercept: without it the checker sees the unlock of a mutex it never
// saw locked, and none of the order the lock gives.
extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* until)
{
    static const auto library
        = next<int (*)(pthread_mutex_t*, clockid_t, const struct timespec*)>("pthread_mutex_clocklock");
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int result = library(mutex, clock, until);
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (result == 0 ? 0 : __tsan_mutex_try_lock_failed), 0);
    return result;
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    char done = 0;
    auto* handedOver = new HandedOverCall(slot, type == Qt::BlockingQueuedConnection ? &done : nullptr);
    const Queueing mark(handedOver);
    static const auto library = next<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool invoked = library(object, handedOver, type, ret);
    if (type == Qt::BlockingQueuedConnection) {
        __tsan_acquire(&done);
    }
    return invoked;
}

bool QMetaObject::invokeMethod(QObject* obj, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9)
{
    // A blocking call by name is not marked: its caller would have to know which delivery was its own.
    const Queueing mark(namedCallsOf(obj));
    static const auto library = next<bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument,
                                              QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                                              QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                                              QGenericArgument, QGenericArgument)>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_"
        "S7_S7_S7_S7_S7_S7_S7_S7_");
    return library(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject* receiver,
                            QtPrivate::QSlotObjectBase* slotObj)
{
    static const auto library = next<void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*)>(
        "_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
    auto* handedOver = new HandedOverCall(slotObj, nullptr);
    const Queueing mark(handedOver);
    library(msec, timerType, receiver, handedOver);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    noteCarried(meta, localSignalIndex, argv);
    const Queueing mark(sender);
    static const auto library = next<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    library(sender, meta, localSignalIndex, argv);
}

void QObject::deleteLater()
{
    const Queueing mark(deletionOf(this));
    static const auto library = next<void (*)(QObject*)>("_ZN7QObject11deleteLaterEv");
    library(this);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    const Queueing mark(event);
    static const auto library
        = next<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    library(receiver, event, priority);
}

QRunnable* QRunnable::create(std::function<void()> functionToRun)
{
    // Goes with the runnable.
    auto function = std::make_shared<PooledFunction>();
    __tsan_release(function.get());
    lastCreatedFunction = function.get();
    static const auto library = next<QRunnable* (*)(std::function<void()>)>("_ZN9QRunnable6createESt8functionIFvvEE");
    QRunnable* runnable = library([function, run = std::move(functionToRun)]() {
        __tsan_acquire(function.get());
        run();
        if (function->pool != nullptr) {
            __tsan_release(function->pool);
        }
    });
    lastCreated = runnable;
    return runnable;
}

void QThreadPool::start(QRunnable* runnable, int priority)
{
    if (runnable != nullptr && runnable == lastCreated) {
        lastCreatedFunction->pool = this;
        __tsan_release(lastCreatedFunction);
        lastCreated = nullptr;
        lastCreatedFunction = nullptr;
    }
    static const auto library = next<void (*)(QThreadPool*, QRunnable*, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    library(this, runnable, priority);
}

bool QThreadPool::waitForDone(int msecs)
{
    static const auto library = next<bool (*)(QThreadPool*, int)>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = library(this, msecs);
    __tsan_acquire(this);
    return done;
}

void QFutureInterfaceBase::reportStarted()
{
    __tsan_release(futureKey(this));
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    library(this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    __tsan_acquire(futureKey(this));
    static const auto library
        = next<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    return library(this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    __tsan_release(futureKey(this));
    static const auto library
        = next<void (*)(QFutureInterfaceBase*, int, int)>("_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    library(this, beginIndex, endIndex);
}

void QFutureInterfaceBase::reportFinished()
{
    __tsan_release(futureKey(this));
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    library(this);
}

// The results are shared by the copies of a future with a count of Qt's: the copy that lets go of them last
// destroys them, after what every other copy did with them.
bool QFutureInterfaceBase::derefT() const
{
    // Each copy's count is released and acquired, as Qt's count orders them.
    __tsan_release(futureKey(this));
    __tsan_acquire(futureKey(this));
    static const auto library
        = next<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase6derefTEv");
    const bool shared = library(this);
    if (!shared) {
        __tsan_acquire(futureKey(this));
    }
    return shared;
}

// A future's shared state goes with the copy that lets go of it last, after what every other copy did with it (their
// results too): each copy's end is released and acquired, as Qt's count orders them. (The destructors of Qt's base
// class, named as the compiler names them: a definition in C++ would also define the class's virtual table here.)
namespace {

template <const char* name>
void endFuture(QFutureInterfaceBase* future)
{
    __tsan_release(futureKey(future));
    __tsan_acquire(futureKey(future));
    static const auto library = next<void (*)(QFutureInterfaceBase*)>(name);
    library(future);
}

constexpr char baseDestructor[] = "_ZN20QFutureInterfaceBaseD2Ev";
constexpr char completeDestructor[] = "_ZN20QFutureInterfaceBaseD1Ev";

} // namespace

extern "C" void tsanFutureBaseDestructor(QFutureInterfaceBase* future) __asm__("_ZN20QFutureInterfaceBaseD2Ev");
extern "C" void tsanFutureBaseDestructor(QFutureInterfaceBase* future)
{
    endFuture<baseDestructor>(future);
}

extern "C" void tsanFutureCompleteDestructor(QFutureInterfaceBase* future) __asm__("_ZN20QFutureInterfaceBaseD1Ev");
extern "C" void tsanFutureCompleteDestructor(QFutureInterfaceBase* future)
{
    endFuture<completeDestructor>(future);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    static const auto library
        = next<void (*)(QFutureInterfaceBase*, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    library(this, resultIndex);
    __tsan_acquire(futureKey(this));
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto library = next<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    library(this);
    __tsan_acquire(futureKey(this));
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto library = next<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = library(this, deadline);
    if (ended) {
        __tsan_acquire(this);
    }
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto library = next<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = library(this, time);
    if (ended) {
        __tsan_acquire(this);
    }
    return ended;
}

namespace testsupport {

bool TsanApplication::notify(QObject* receiver, QEvent* event)
{
    // The call run last has been destroyed by now, unless it was sent rather than posted.
    runHere = RunCall();
    __tsan_acquire(event);
    // Qt wrote the event after the poster's marks: reading it here is no access of the tests'.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    const QObject* sender = nullptr;
    const bool call = event->type() == QEvent::MetaCall;
    const bool deletion = event->type() == QEvent::DeferredDelete;
    if (call) {
        sender = static_cast<const QAbstractMetaCallEvent*>(event)->sender();
    }
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    if (call) {
        void* handOver = sender != nullptr ? key(sender) : namedCallsOf(receiver);
        waitForQueueing(handOver);
        __tsan_acquire(handOver);
    }
    if (deletion) {
        waitForQueueing(deletionOf(receiver));
        __tsan_acquire(deletionOf(receiver));
    }
    const bool done = QCoreApplication::notify(receiver, event);
    if (call) {
        noteRunCall(event);
    }
    return done;
}

} // namespace testsupport
