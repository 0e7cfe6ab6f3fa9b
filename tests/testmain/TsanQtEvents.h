#pragma once

#include <QCoreApplication>

namespace testsupport {

// The application of the ThreadSanitizer build of the tests. Qt (like GLib and Boost.Log) is built without
// ThreadSanitizer, so the checker sees nothing of the locks and atomics with which Qt hands data from one thread to
// another, and everything made before a queued call and used by it would be reported as a race. The ThreadSanitizer
// build marks each such hand-over for it, and only what Qt itself orders (TsanQtEvents.cpp): a posted event or a queued
// call with its delivery, a signal with the queued calls of the slots it reaches, the texts and byte arrays a queued
// call carries with their end in Qt's code, a pool's function with its run and the wait for the pool, a task with its
// future, a thread's end (with what its event dispatcher destroys last) with the wait for it. Each event delivered here
// acquires what was published for that event, or for the signal or named call it carries; nothing orders a thread with
// events it did not post. What no mark reaches (a lock that Qt takes inside itself without waiting) still shows as
// reports whose accesses lie in Qt's own code.
class TsanApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace testsupport
