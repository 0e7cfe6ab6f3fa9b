#include "qttypes/QtGlobals.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run inside a QCoreApplication so that queued calls, timers and
// QSignalSpy::wait work on the main thread.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    // As the service does before its first thread.
    qt::initialiseLazyGlobals();
    return RUN_ALL_TESTS();
}
