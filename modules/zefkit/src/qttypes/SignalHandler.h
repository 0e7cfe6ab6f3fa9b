#pragma once

class QCoreApplication;

namespace appkit {

// SIGTERM and SIGINT make the application's event loop quit, so the service
// runs its ordered shutdown; a second signal ends the process at once.
// Call once, right before running the event loop.
void installSignalHandler(QCoreApplication* application);

}  // namespace appkit
