#pragma once

#include "core/alarm/AlarmLevel.h"
#include "core/tracks/AlarmEvent.h"
#include "core/tracks/ClassificationEvent.h"
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/ObjectClass.h"
#include "core/tracks/TrackId.h"
#include "core/tracks/TrackPoint.h"
#include "json/ConverterBase.h"

#include <QJsonValue>
#include <QList>
#include <QVector>

#include <tuple>

namespace qelcore {

// One radar track; a device sends it again as it grows (see operator+= in TrackOp.h).
struct Track
{
    TrackId id;
    // Oldest first, as received; contiguous, each point in place rather than allocated on its own.
    QVector<TrackPoint> points;
    ObjectClass::Value objectClass = ObjectClass::UNDEFINED;
    double priorityScore = 0;
    AlarmLevel::Value alarmLevel = AlarmLevel::NONE;
    QList<AlarmEvent> alarmEvents;
    QList<ClassificationEvent> classEvents;
    ConfirmationMark::Value confirmMark = ConfirmationMark::UNPROCESSED;
};

// The eight fields in field order.
inline auto tie(const Track& track)
{
    return std::tie(track.id, track.points, track.objectClass, track.priorityScore, track.alarmLevel,
                    track.alarmEvents, track.classEvents, track.confirmMark);
}

bool operator==(const Track& a, const Track& b);
bool operator!=(const Track& a, const Track& b);

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::Track>
{
    static QJsonValue convert(const qelcore::Track& track);
};

// Every member of the track itself optional: absent or null gives the field's default. The points inside
// "points" are not: each needs all of its members (see TrackPoint), and one incomplete point fails the track.
template <>
struct FromJsonConverter<qelcore::Track>
{
    static qelcore::Track get(const QJsonValue& value);
};
