#pragma once

#include <functional>

class QCoreApplication;

namespace appkit {

// SIGTERM and SIGINT make the application's event loop quit, so the service
// runs its ordered shutdown; a second signal ends the process at once.
// Call once, right before running the event loop. beforeQuit, when given, hears
// the signal's number on the main thread, right before the loop is told to quit.
void installSignalHandler(QCoreApplication* application,
                          std::function<void(int signalNumber)> beforeQuit = {});

}  // namespace appkit
