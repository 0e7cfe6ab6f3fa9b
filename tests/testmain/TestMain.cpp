#include "qttypes/QtGlobals.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#ifdef QEL_TSAN
#include "TsanQtEvents.h"
#endif

// Tests run inside a QCoreApplication so that queued calls, timers and
// QSignalSpy::wait work on the main thread.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QEL_TSAN
    testsupport::TsanApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    // As the service does before its first thread.
    qt::initialiseLazyGlobals();
    return RUN_ALL_TESTS();
}
