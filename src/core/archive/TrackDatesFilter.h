#pragma once

#include <QString>
#include <QTimeZone>

namespace qel::archive::core {

// Which device's track dates to list, and the zone in which days are counted.
struct TrackDatesFilter
{
    QString deviceId;
    QTimeZone timeZone = QTimeZone::systemTimeZone();
};

} // namespace qel::archive::core
