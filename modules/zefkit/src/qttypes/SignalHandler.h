#pragma once

#include <functional>

class QCoreApplication;

namespace appkit {

// SIGTERM and SIGINT make the application's event loop quit, so the service
// runs its ordered shutdown; a second signal ends the process at once.
//
// catchTerminationSignals() catches them from then on: call it first in main, before anything that could take
// long, so that a stop asked for during start-up is kept instead of killing the process. Until the event loop
// runs, start-up asks terminationSignal() between its steps.
void catchTerminationSignals();
// The first SIGTERM or SIGINT caught; 0 while none was. Any thread.
int terminationSignal();

// Call once, right before running the event loop (it also catches the signals, when catchTerminationSignals()
// was not called). A signal caught earlier quits the loop as soon as it runs. beforeQuit, when given, hears
// the signal's number on the main thread, right before the loop is told to quit.
void installSignalHandler(QCoreApplication* application,
                          std::function<void(int signalNumber)> beforeQuit = {});

}  // namespace appkit
