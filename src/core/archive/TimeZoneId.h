#pragma once

#include <QByteArray>

namespace qel::archive::core {

// The IANA id of a time zone that a client names, as the dates queries take it.
struct TimeZoneId
{
    QByteArray id;
};

// Whether the zone database lists the id (QTimeZone::availableTimeZoneIds). Only such ids may reach QTimeZone: it
// opens any other text as a file below the zone folder, so "../../../tmp/x" would open that file, and a named pipe
// there would block the thread for good.
bool isListedTimeZoneId(const QByteArray& id);

} // namespace qel::archive::core
