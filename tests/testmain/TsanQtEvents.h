#pragma once

#include <QCoreApplication>

namespace testsupport {

// The application of the ThreadSanitizer build of the tests. Qt is built without ThreadSanitizer, so the checker sees
// nothing of the locks with which Qt hands a posted event (a queued call or signal) to the receiver's thread, and every
// object made before a queued call and used by it would be reported as a race. The poster's wake-up of the receiver's
// event loop (GLib's, which Qt's event dispatcher runs on every thread) is marked as a release on that loop's context,
// and each event delivered as an acquire of the context of the thread that delivers it. The futex calls with which Qt's
// and GLib's locks block and wake are marked alike (see TsanQtEvents.cpp). What these marks cannot see (a lock taken
// without waiting, inside the library) still shows as reports that pass through Qt's frames.
class TsanApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace testsupport
