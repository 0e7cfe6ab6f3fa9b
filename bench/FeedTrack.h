#pragma once

// The track update that the benchmarks' fake feeds send: one point of a drone with a medium alarm, the first update
// (step 0) also carrying its alarm and classification events. The point moves with the step; the track's number
// spreads the tracks apart.

#include "core/tracks/Track.h"

#include <QDateTime>
#include <QGeoCoordinate>

namespace bench_support {

inline qelcore::Track feedTrackUpdate(const qelcore::TrackId& id, int number, int step, const QDateTime& timestamp)
{
    qelcore::Track track;
    track.id = id;
    qelcore::TrackPoint point;
    point.timestamp = timestamp;
    point.coord = QGeoCoordinate(55.75 + 0.0001 * step, 37.61 + 0.0001 * (number % 100), 120.0);
    point.geometry = {10.0 * step, 5.0 * step, 1.0, 1490.0 + step, 1500.0 + step, 45.5, 2.25};
    point.velocity = {12.5, 4.0, 0.0, -3.5, 13.0};
    point.meter = {61.0, 0.125};
    track.points << point;
    track.objectClass = qelcore::ObjectClass::DRONE;
    track.priorityScore = 0.75;
    track.alarmLevel = qelcore::AlarmLevel::MEDIUM;
    if (step == 0) {
        track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::MEDIUM,
                                                 point.timestamp, 0.75};
        track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::DRONE, qelcore::DeviceUnitType::RADAR,
                                                          point.timestamp};
    }
    return track;
}

} // namespace bench_support
