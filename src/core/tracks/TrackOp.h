#pragma once

#include "core/tracks/Track.h"

#include <QGeoCoordinate>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace qelcore {

// Merges a newer copy of the same track: its points and alarm events are
// appended, its class, score and level taken, and its classification events
// appended where the class changes. The confirmation mark stays the track's.
// A copy of another identity throws exception::track::InvalidId and changes nothing.
void operator+=(Track& track, const Track& newer);

// The track cut to its last count points, with the events that belong to them
// and the mark UNPROCESSED. More points than the track has throw
// exception::track::OutOfRange; a count of 0 or less gives no points and no events.
Track operator/(const Track& track, int count);

// The last count points (none for a count of 0 or less, all for a count above their number).
QVector<TrackPoint> cutPoints(const Track& track, int count);
// The alarm events taken at the time of one of the points.
QList<AlarmEvent> cutAlarms(const QVector<TrackPoint>& points, const QList<AlarmEvent>& alarms);
// The classification events from the first of the last count points on;
// none for a count of 0 or less or a track without points.
QList<ClassificationEvent> cutClassification(const Track& track, int count);

// The first point taken at the time, if any.
std::optional<TrackPoint> findTrackPoint(const QVector<TrackPoint>& points, const QDateTime& time);
// Latitudes and longitudes fuzzily equal; altitudes ignored.
bool isCoordinatesEqual(const QGeoCoordinate& a, const QGeoCoordinate& b);

// Display forms for a map view.
QVariantList getTrackPoints(const Track& track);
QVariantList classificationsList(const Track& track);
QVariantList alarmsList(const Track& track);
QVariantMap toClassificationMap(const Track& track);
QVariantMap toQVariantMap(const Track& track);
// For a track without points the first and last timestamps are empty texts.
QVariantMap toQVariantMap(const Track& track, const TrackPoint& point);

} // namespace qelcore
