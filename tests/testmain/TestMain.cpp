#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run inside a QCoreApplication so that queued calls, timers and
// QSignalSpy::wait work on the main thread.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
