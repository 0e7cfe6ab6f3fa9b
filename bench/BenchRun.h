#pragma once

#include <QTemporaryDir>

#include <functional>

namespace bench_support {

// Runs the body with a temporary folder that holds the service's kind of log set-up (see writeLogSettings), the
// log open meanwhile. A failure is printed as "<program>: <what>". The exit code: 0, or 1 on a failure.
int runLogged(const char* program, const std::function<void(const QTemporaryDir& folder)>& body);

// Runs this thread's event loop until the condition holds, looked at every pollMs milliseconds (the loop sleeps in
// between, so that it takes no processor from the threads measured); false when the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs, int pollMs = 20);

} // namespace bench_support
