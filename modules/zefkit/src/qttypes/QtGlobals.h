#pragma once

namespace qt {

// Builds what Qt makes lazily on first use and keeps for the process: the calendar registry, the time-zone
// backend with the system zone, the system locale and the date-time formatting that uses them. Qt 5.15's
// calendar registry is not safe when several threads use it first at the same moment (one thread can call
// into a calendar still under construction), so call this on the main thread before any other thread starts.
void initialiseLazyGlobals();

} // namespace qt
