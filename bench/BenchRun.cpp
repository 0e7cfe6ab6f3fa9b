/*
 * Runs a benchmark's body with a temporary folder and a log, turning exceptions into exit code 1,
 * and offers a wait that keeps Qt events running.
 */
#include "BenchRun.h"

#include "BenchSupport.h"

#include "log/Log2.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace bench_support {

int runLogged(const char* program, const std::function<void(const QTemporaryDir& folder)>& body)
{
    QTemporaryDir folder;
    if (!folder.isValid())
    {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try
    {
        // Lives inside the try block, so the log is destroyed before the folder is removed, even
        // when the body throws.
        const appkit::logger::Log2 log(writeLogSettings(folder.path()));
        body(folder);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
    return 0;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    if (condition())
    {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (condition())
        {
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked again because the deadline also ends the loop: a condition met after the last poll
    // still counts.
    return condition();
}

} // namespace bench_support
