#pragma once

namespace qt {

// Builds what Qt makes lazily on first use and keeps for the process: the calendar registry, the time-zone
// backend with the system zone, the system locale and the date-time formatting that uses them. Qt 5.15's
// calendar registry is not safe when several threads use it first at the same moment (one thread can call
// into a calendar still under construction), so call this on the main thread before any other thread starts.
void initialiseLazyGlobals();

// Without TZ, glibc looks at /etc/localtime again (a stat of the file) at every conversion to local time that
// goes through mktime, and Qt's PostgreSQL driver converts every timestamp it reads so: a page of 72,000 points
// cost as many system calls, two thirds of its reading. Naming that same file in TZ keeps the zone and has it
// read once. Call it first in main, before any thread starts; TZ set by the environment is left as it is.
void nameLocalZone();

} // namespace qt
