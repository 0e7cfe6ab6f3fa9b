/*
 * Merges copies of a track, cuts a track to its last points, and turns a track into Qt variant
 * lists and maps. Alarm and class events are tied to points by equal timestamps through
 * findTrackPoint, and those without a point are left out of the cut alarms and both event lists.
 * Points and class events are cut from the same index, found by firstKeptIndex, so both begin at
 * the same moment. Nothing is shared between calls, and only the merge changes its argument.
 */
#include "core/tracks/TrackOp.h"

#include "core/tracks/ClassificationEventUtility.h"
#include "qttypes/Exceptions.h"

#include <QVariant>

#include <algorithm>
#include <cmath>

namespace qelcore {

namespace {

// The track collector calls this for every received copy; so the event list
// records changes of class, each with the time and unit of its first report.
void appendClassChanges(QList<ClassificationEvent>& events, const QList<ClassificationEvent>& newer)
{
    for (const auto& event : newer) {
        // The comparison is with the last event kept so far, including one just appended, so
        // repeats inside newer fold as well. With CAR kept last, a newer CAR, TRUCK, TRUCK, CAR
        // adds one TRUCK and one CAR.
        if (events.isEmpty() || events.last().objectClass != event.objectClass)
            events.append(event);
    }
}

// Index of the first of the last count points, clamped into the list; none when nothing is kept.
std::optional<int> firstKeptIndex(const QVector<TrackPoint>& points, int count)
{
    if (count <= 0 || points.isEmpty())
        return std::nullopt;
    // With 10 points and a count of 3 this gives 7; with a count of 12 it gives 0 rather than -2.
    return std::max(0, points.size() - count);
}

QString displayTime(const QDateTime& time)
{
    // The conversion makes the text depend on the machine's time zone, and an invalid time gives
    // an empty text.
    return time.toLocalTime().toString(QStringLiteral("hh:mm:ss dd.MM.yyyy"));
}

} // namespace

void operator+=(Track& track, const Track& newer)
{
    if (track.id != newer.id)
        BOOST_THROW_EXCEPTION(exception::track::InvalidId());

    // A copy first: newer may be track itself.
    const QList<AlarmEvent> newerAlarms = newer.alarmEvents;
    const QList<ClassificationEvent> newerClasses = newer.classEvents;

    // The temporary shares the data of newer.points and keeps it alive while append reallocates,
    // which matters when both are the same vector. Points are neither sorted nor checked for
    // duplicates.
    track.points.append(QVector<TrackPoint>(newer.points));
    // These three are overwritten without comparing times, so copies must be merged in the order
    // they were made.
    track.objectClass = newer.objectClass;
    track.priorityScore = newer.priorityScore;
    track.alarmLevel = newer.alarmLevel;
    track.alarmEvents.append(newerAlarms);
    appendClassChanges(track.classEvents, newerClasses);
}

Track operator/(const Track& track, int count)
{
    // A negative count passes this check and ends as an empty cut, because firstKeptIndex returns
    // none for it.
    if (track.points.size() < count)
        BOOST_THROW_EXCEPTION(exception::track::OutOfRange());

    Track cut;
    cut.id = track.id;
    cut.points = cutPoints(track, count);
    cut.objectClass = track.objectClass;
    cut.priorityScore = track.priorityScore;
    cut.alarmLevel = track.alarmLevel;
    // The alarms are matched against the points already cut, so cut.points has to be filled before
    // this line.
    cut.alarmEvents = cutAlarms(cut.points, track.alarmEvents);
    cut.classEvents = cutClassification(track, count);
    cut.confirmMark = ConfirmationMark::UNPROCESSED;
    return cut;
}

QVector<TrackPoint> cutPoints(const Track& track, int count)
{
    const std::optional<int> first = firstKeptIndex(track.points, count);
    if (!first)
        return {};
    return track.points.mid(*first);
}

QList<AlarmEvent> cutAlarms(const QVector<TrackPoint>& points, const QList<AlarmEvent>& alarms)
{
    QList<AlarmEvent> kept;
    for (const auto& alarm : alarms) {
        // The times must match exactly: an alarm between two kept points is dropped.
        if (findTrackPoint(points, alarm.timestamp))
            kept.append(alarm);
    }
    return kept;
}

QList<ClassificationEvent> cutClassification(const Track& track, int count)
{
    const std::optional<int> first = firstKeptIndex(track.points, count);
    if (!first)
        return {};
    const QDateTime from = track.points.at(*first).timestamp;
    QList<ClassificationEvent> kept;
    for (const auto& event : track.classEvents) {
        // An event at the very time of the first kept point stays, and there is no upper limit.
        // With points at 0, 1, 2 and 3 s and a count of 2, an event at 1 s goes while events at 2
        // s and 5 s stay.
        if (!(event.timestamp < from))
            kept.append(event);
    }
    return kept;
}

std::optional<TrackPoint> findTrackPoint(const QVector<TrackPoint>& points, const QDateTime& time)
{
    const auto it = std::find_if(points.begin(), points.end(),
                                 [&time](const TrackPoint& point) { return point.timestamp == time; });
    if (it == points.end())
        return std::nullopt;
    return *it;
}

bool isCoordinatesEqual(const QGeoCoordinate& a, const QGeoCoordinate& b)
{
    // NaN compares unequal here, even to NaN, so getTrackPoints does not fold neighbouring points
    // without a position.
    return qFuzzyCompare(a.latitude(), b.latitude()) && qFuzzyCompare(a.longitude(), b.longitude());
}

QVariantList getTrackPoints(const Track& track)
{
    QVariantList path;
    QGeoCoordinate last;
    for (const auto& point : track.points) {
        const QGeoCoordinate coord = point.coord.toGeoCoordinate();
        // Only neighbours are folded: positions A, A, B, A give A, B, A. The path can therefore be
        // shorter than the point list, and its indexes do not match those of track.points.
        if (!path.isEmpty() && isCoordinatesEqual(coord, last))
            continue;
        last = coord;
        path.append(QVariant::fromValue(coord));
    }
    return path;
}

QVariantList classificationsList(const Track& track)
{
    QVariantList list;
    for (const auto& event : track.classEvents) {
        const std::optional<TrackPoint> point = findTrackPoint(track.points, event.timestamp);
        if (!point)
            continue;
        list.append(QVariantMap{
            {QStringLiteral("coord"), QVariant::fromValue(point->coord.toGeoCoordinate())},
            {QStringLiteral("objectClass"), static_cast<int>(event.objectClass)},
            {QStringLiteral("unitType"), static_cast<int>(event.unitType)},
        });
    }
    return list;
}

QVariantList alarmsList(const Track& track)
{
    QVariantList list;
    for (const auto& event : track.alarmEvents) {
        const std::optional<TrackPoint> point = findTrackPoint(track.points, event.timestamp);
        if (!point)
            continue;
        // The level is the one recorded in the event, not the track's present alarmLevel.
        list.append(QVariantMap{
            {QStringLiteral("coord"), QVariant::fromValue(point->coord.toGeoCoordinate())},
            {QStringLiteral("level"), static_cast<int>(event.currentLevel)},
        });
    }
    return list;
}

QVariantMap toClassificationMap(const Track& track)
{
    // The operator flag tells whether the history holds an operator's event anywhere, not only at
    // its end. The look-up returns an index, so has_value is needed: index 0 is also a find.
    return QVariantMap{
        {QStringLiteral("objectClass"), static_cast<int>(track.objectClass)},
        {QStringLiteral("operator"), findEventWithUnitType(track.classEvents, DeviceUnitType::OPERATOR).has_value()},
    };
}

QVariantMap toQVariantMap(const Track& track)
{
    return QVariantMap{
        {QStringLiteral("objectClass"), static_cast<int>(track.objectClass)},
        {QStringLiteral("id"), QVariant::fromValue(track.id)},
        {QStringLiteral("alarmLevel"), static_cast<int>(track.alarmLevel)},
    };
}

QVariantMap toQVariantMap(const Track& track, const TrackPoint& point)
{
    double velocitySum = 0;
    for (const auto& trackPoint : track.points)
        velocitySum += trackPoint.velocity.vfull;
    // A plain mean over the points, not weighted by the time between them: 4, 6 and 8 give 6. The
    // test for no points avoids a division by zero.
    const double averageVelocity = track.points.isEmpty() ? 0.0 : velocitySum / track.points.size();

    // First and last go by position in the list, not by the smallest and largest time.
    const QString firstTimestamp = track.points.isEmpty() ? QString() : displayTime(track.points.first().timestamp);
    const QString lastTimestamp = track.points.isEmpty() ? QString() : displayTime(track.points.last().timestamp);

    // The current values come from the point passed in, which is not checked to belong to the
    // track; the average, times and count come from the whole track.
    return QVariantMap{
        {QStringLiteral("objectClass"), static_cast<int>(track.objectClass)},
        {QStringLiteral("id"), QVariant::fromValue(track.id)},
        {QStringLiteral("averageVelocity"), averageVelocity},
        {QStringLiteral("priorityScore"), track.priorityScore},
        {QStringLiteral("currentVelocity"), point.velocity.vfull},
        {QStringLiteral("radialVelocity"), point.velocity.vrad},
        {QStringLiteral("alarmLevel"), static_cast<int>(track.alarmLevel)},
        {QStringLiteral("amplitude"), point.meter.amplitude},
        {QStringLiteral("radarCrossSection"), point.meter.rcs},
        {QStringLiteral("distance"), point.geometry.distance},
        {QStringLiteral("range"), point.geometry.range},
        {QStringLiteral("azimuth"), point.geometry.azimuth},
        {QStringLiteral("elevation"), point.geometry.elevation},
        {QStringLiteral("firstTimestamp"), firstTimestamp},
        {QStringLiteral("lastTimestamp"), lastTimestamp},
        {QStringLiteral("pointsCount"), track.points.size()},
    };
}

} // namespace qelcore
