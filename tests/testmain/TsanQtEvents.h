#pragma once

#include <QCoreApplication>

namespace testsupport {

// The application of the ThreadSanitizer build of the tests. Qt (like GLib and Boost.Log) is built without
// ThreadSanitizer, so the checker sees nothing of the locks and atomics with which Qt hands data from one thread to
// another, and everything made before a queued call and used by it would be reported as a race. The ThreadSanitizer
// build marks these hand-overs for it (TsanQtEvents.cpp): each event delivered here acquires what was published for its
// receiver, its thread's event loop and queued signals; the posting side publishes in the project's calls into Qt
// (queued and blocking calls, posted events, signals, thread pools, QtConcurrent tasks and their futures, waits for
// threads) and in Qt's own calls of GLib's wake-up and the futex calls of its locks. What no mark can reach (a lock that
// Qt takes inside itself without waiting) still shows as reports that pass through Qt's frames.
class TsanApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace testsupport
