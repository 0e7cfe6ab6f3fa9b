#include "core/archive/TimeZoneId.h"

#include <QSet>
#include <QTimeZone>

namespace qel::archive::core {

bool isListedTimeZoneId(const QByteArray& id)
{
    // The list as the process found it first; it is read from the zone database, never from the id.
    static const QSet<QByteArray> listed = [] {
        const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
        return QSet<QByteArray>(ids.begin(), ids.end());
    }();
    return listed.contains(id);
}

} // namespace qel::archive::core
