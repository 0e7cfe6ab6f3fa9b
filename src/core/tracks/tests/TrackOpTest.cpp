/*
 * Checks how tracks are merged with +=, cut to their last points with /, and turned into the lists
 * and maps used for display. Small builders place points, classifications and alarms at chosen
 * seconds after one fixed UTC time, so an event meets a point only when their times are equal. The
 * merge and cut tests keep a copy or a second track to compare with, which shows both what changed
 * and what had to stay. Cutting is tested twice: through the operator with a table of counts, and
 * through its part functions, which take counts the operator refuses.
 */
#include "core/tracks/TrackOp.h"

#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

using namespace qelcore;

namespace {

// The base is in UTC, so the instants don't depend on the zone of the machine running the tests.
const QDateTime trackOpBase(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);

QDateTime at(int seconds)
{
    return trackOpBase.addSecs(seconds);
}

// Points share one position unless a test gives another, so by default only the time tells them
// apart. The speed matters only where an average is taken.
TrackPoint pointAt(int seconds, QGeoCoordinate coord = QGeoCoordinate(55, 37), double vfull = 0)
{
    TrackPoint point;
    point.coord = coord;
    point.timestamp = at(seconds);
    point.velocity.vfull = vfull;
    return point;
}

ClassificationEvent classAt(ObjectClass::Value objectClass, DeviceUnitType::Value unit, int seconds)
{
    return ClassificationEvent{objectClass, unit, at(seconds)};
}

// Seconds are fractional here, unlike in the other builders, so that an alarm can fall between two
// points: 4.5 becomes 4500 ms after the base, while points stand on whole seconds. The previous
// level and the score are fixed, so alarms differ by level and time alone.
AlarmEvent alarmAt(AlarmLevel::Value level, double seconds)
{
    return AlarmEvent{AlarmLevel::NONE, level, trackOpBase.addMSecs(static_cast<qint64>(seconds * 1000)), 1};
}

// Point i stands at i seconds and 0.001 degrees further north than the one before, so no two are
// equal. The identity is the same for each track built here, which is what lets += accept them. A
// count of 0 gives a track with an identity and no points.
Track trackWithPoints(int count)
{
    Track track;
    track.id = TrackId{1, QStringLiteral("u"), QStringLiteral("unit"), QStringLiteral("dev")};
    for (int i = 0; i < count; ++i)
        track.points.append(pointAt(i, QGeoCoordinate(55 + i * 0.001, 37)));
    return track;
}

// ---- merge ----

TEST(TrackMerge, AnotherIdentityThrowsAndChangesNothing)
{
    Track track = trackWithPoints(3);
    track.classEvents = {classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 0)};
    track.alarmEvents = {alarmAt(AlarmLevel::HIGH, 1)};
    // A full copy lets one comparison at the end cover every field that a half-done merge could
    // have touched.
    const Track before = track;

    Track newer = trackWithPoints(2);
    // One differing part of the identity is enough for the refusal; source, unique and device stay
    // the same.
    newer.id.unit = QStringLiteral("other unit");
    newer.objectClass = ObjectClass::BOAT;
    newer.alarmEvents = {alarmAt(AlarmLevel::CRITICAL, 2)};

    // The class and the alarms of the newer track differ from the old ones, so the identity has to
    // be checked before anything is taken over. A check made after the first append would pass the
    // throw and fail the comparison below.
    EXPECT_THROW(track += newer, exception::track::InvalidId);
    EXPECT_EQ(track, before);
}

TEST(TrackMerge, AppendsPointsAndAlarmsAndTakesTheNewerValuesButNotTheMark)
{
    Track track = trackWithPoints(3);
    track.confirmMark = ConfirmationMark::CONFIRMED;
    track.alarmEvents = {alarmAt(AlarmLevel::MEDIUM, 0)};
    const Track first = track;

    Track newer = trackWithPoints(2);
    // The new points are moved to 10 and 11 s, past the 0 to 2 s of the first three, so the order
    // after the merge is also the order in time.
    newer.points[0].timestamp = at(10);
    newer.points[1].timestamp = at(11);
    newer.objectClass = ObjectClass::HUMAN;
    newer.priorityScore = 0.9;
    newer.alarmLevel = AlarmLevel::CRITICAL;
    newer.alarmEvents = {alarmAt(AlarmLevel::CRITICAL, 10)};
    newer.confirmMark = ConfirmationMark::REJECTED;

    track += newer;
    ASSERT_EQ(track.points.size(), 5);
    // The three old points must come first and unchanged, then the two new ones in their own
    // order, which makes 3 + 2 = 5.
    EXPECT_EQ(track.points.mid(0, 3), first.points);
    EXPECT_EQ(track.points.mid(3), newer.points);
    EXPECT_EQ(track.objectClass, ObjectClass::HUMAN);
    EXPECT_EQ(track.priorityScore, 0.9);
    EXPECT_EQ(track.alarmLevel, AlarmLevel::CRITICAL);
    EXPECT_EQ(track.alarmEvents, (QList<AlarmEvent>{first.alarmEvents[0], newer.alarmEvents[0]}));
    // The newer copy says REJECTED, yet the mark set on the track before the merge stays.
    EXPECT_EQ(track.confirmMark, ConfirmationMark::CONFIRMED);

    // The same copy again is appended again: nothing is deduplicated.
    track += newer;
    // 5 points and 2 more make 7; 2 alarms and 1 more make 3.
    EXPECT_EQ(track.points.size(), 7);
    EXPECT_EQ(track.alarmEvents.size(), 3);
}

// An event is kept only if its class differs from the last one kept. Starting from CAR at 0 s, the
// CAR reports at 1 and 2 s are dropped, TRUCK at 3 s is kept, TRUCK at 4 s is dropped, and CAR at
// 5 s is kept again. The comparison is thus with the end of the list and not with all classes
// seen, and a new unit reporting the same class adds nothing.
TEST(TrackMerge, KeepsOnlyChangesOfClassWithTheirFirstReport)
{
    Track track = trackWithPoints(1);
    track.classEvents = {classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 0)};

    Track newer = trackWithPoints(1);
    newer.classEvents = {
        classAt(ObjectClass::CAR, DeviceUnitType::CAMERA, 1),   classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 2),
        classAt(ObjectClass::TRUCK, DeviceUnitType::CAMERA, 3), classAt(ObjectClass::TRUCK, DeviceUnitType::RADAR, 4),
        classAt(ObjectClass::CAR, DeviceUnitType::OPERATOR, 5),
    };

    track += newer;
    EXPECT_EQ(track.classEvents,
              (QList<ClassificationEvent>{classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 0),
                                          classAt(ObjectClass::TRUCK, DeviceUnitType::CAMERA, 3),
                                          classAt(ObjectClass::CAR, DeviceUnitType::OPERATOR, 5)}));
}

// With no earlier event there is nothing to compare with, so even UNDEFINED goes in. Starting
// instead from an assumed UNDEFINED would lose the event at 1 s. The one at 2 s is dropped because
// only its unit differs.
TEST(TrackMerge, AnEmptyClassListTakesTheFirstEventWhateverItsClass)
{
    Track track = trackWithPoints(1);
    Track newer = trackWithPoints(1);
    newer.classEvents = {classAt(ObjectClass::UNDEFINED, DeviceUnitType::UNDEFINED, 1),
                         classAt(ObjectClass::UNDEFINED, DeviceUnitType::RADAR, 2)};
    track += newer;
    EXPECT_EQ(track.classEvents,
              (QList<ClassificationEvent>{classAt(ObjectClass::UNDEFINED, DeviceUnitType::UNDEFINED, 1)}));
}

TEST(TrackMerge, MergingATrackIntoItselfDoublesItsPoints)
{
    Track track = trackWithPoints(2);
    track.alarmEvents = {alarmAt(AlarmLevel::HIGH, 0)};
    // Both operands are the same object, so the lists being read are the ones that grow. Each must
    // be appended once as it stood at the start: 2 points become 4 and 1 alarm becomes 2.
    track += track;
    EXPECT_EQ(track.points.size(), 4);
    EXPECT_EQ(track.alarmEvents.size(), 2);
}

// ---- cut ----

struct CutCase
{
    // The right operand of the cut; it may be zero, negative or more than the track holds.
    int count;
    bool throws;
    // Expected sizes after the cut. They are not looked at when the row expects a throw.
    int points;
    int alarms;
    int classes;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const CutCase& c)
{
    return os << "count " << c.count;
}

class TrackCut : public ::testing::TestWithParam<CutCase>
{
protected:
    // Ten points at 0..9 s; alarms at 0, 4.5 (between points), 7 and 8.5 s
    // (between the last two points, and the last alarm); classifications at 0, 5 and 8 s.
    static Track tenPointTrack()
    {
        Track track = trackWithPoints(10);
        // These values differ both from the defaults and from the last events of the track (TRUCK
        // and NONE), so a cut that recomputed them from the remaining events, or left them out,
        // would be noticed.
        track.objectClass = ObjectClass::CAR;
        track.priorityScore = 0.3;
        track.alarmLevel = AlarmLevel::MEDIUM;
        track.confirmMark = ConfirmationMark::REJECTED;
        track.alarmEvents = {alarmAt(AlarmLevel::MEDIUM, 0), alarmAt(AlarmLevel::HIGH, 4.5),
                             alarmAt(AlarmLevel::CRITICAL, 7), alarmAt(AlarmLevel::NONE, 8.5)};
        track.classEvents = {classAt(ObjectClass::HUMAN, DeviceUnitType::RADAR, 0),
                             classAt(ObjectClass::CAR, DeviceUnitType::CAMERA, 5),
                             classAt(ObjectClass::TRUCK, DeviceUnitType::RADAR, 8)};
        return track;
    }
};

TEST_P(TrackCut, KeepsTheLastPointsAndTheirEvents)
{
    const auto& c = GetParam();
    const Track track = tenPointTrack();
    const Track before = track;
    // A refused count gives no track to compare, so the test ends after checking that the operand
    // is unchanged.
    if (c.throws) {
        EXPECT_THROW((void)(track / c.count), exception::track::OutOfRange);
        EXPECT_EQ(track, before);
        return;
    }
    const Track cut = track / c.count;
    EXPECT_EQ(cut.id, track.id);
    EXPECT_EQ(cut.points.size(), c.points);
    // The kept points are the tail: for 3 of 10 points this is mid(7), the points at 7, 8 and 9 s.
    // For none kept it is mid(10), which is empty.
    EXPECT_EQ(cut.points, track.points.mid(track.points.size() - c.points));
    // Only the number is compared here, because kept alarms need not be the tail of the list: with
    // 3 points the alarm at 7 s stays and the later one at 8.5 s goes.
    EXPECT_EQ(cut.alarmEvents.size(), c.alarms);
    EXPECT_EQ(cut.classEvents.size(), c.classes);
    // Classifications are a tail, since they are kept from the first kept point on: for 2 of 3
    // this is mid(1).
    EXPECT_EQ(cut.classEvents, track.classEvents.mid(track.classEvents.size() - c.classes));
    EXPECT_EQ(cut.objectClass, ObjectClass::CAR);
    EXPECT_EQ(cut.priorityScore, 0.3);
    EXPECT_EQ(cut.alarmLevel, AlarmLevel::MEDIUM);
    // Unlike the class, score and level, the mark is not carried over; REJECTED goes back to
    // UNPROCESSED.
    EXPECT_EQ(cut.confirmMark, ConfirmationMark::UNPROCESSED);
    // Each alarm that survives must have a point at exactly its time, so its place can be looked
    // up later.
    for (const auto& alarm : cut.alarmEvents)
        EXPECT_TRUE(findTrackPoint(cut.points, alarm.timestamp).has_value());
}

// The limit lies between 10, the whole track, and 11, which throws. At the low end nothing throws:
// 0 and -3 both give a track without points or events.
INSTANTIATE_TEST_SUITE_P(Counts, TrackCut,
                         ::testing::Values(CutCase{11, true, 0, 0, 0},  // more than it has
                                           CutCase{10, false, 10, 2, 3}, // alarms at 0 and 7 s only
                                           CutCase{5, false, 5, 1, 2},   // from 5 s: classes at 5 and 8 s
                                           CutCase{3, false, 3, 1, 1},   // from 7 s
                                           CutCase{1, false, 1, 0, 0},   // from 9 s; the 8.5 s alarm has no point
                                           CutCase{0, false, 0, 0, 0},   // nothing kept, nothing read
                                           CutCase{-3, false, 0, 0, 0}));

// The part functions don't refuse a count that is too large, as the operator does, but give all
// there is: 5 asked of 2 points gives 2. Zero and negative counts give nothing, and so does a
// track without points.
TEST(TrackCutParts, CountsOutsideThePointsNeverReadOutOfRange)
{
    const Track empty;
    EXPECT_TRUE(cutPoints(empty, 3).isEmpty());
    EXPECT_TRUE(cutClassification(empty, 3).isEmpty());

    Track track = trackWithPoints(2);
    track.classEvents = {classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 0)};
    EXPECT_EQ(cutPoints(track, 5).size(), 2);
    EXPECT_EQ(cutClassification(track, 5).size(), 1);
    EXPECT_TRUE(cutClassification(track, 0).isEmpty());
    EXPECT_TRUE(cutClassification(track, -1).isEmpty());
    EXPECT_TRUE(cutPoints(track, -1).isEmpty());
}

// Times must match exactly, so 1.5 s is dropped although it lies between the points at 1 and 2 s.
// The alarms are deliberately not in time order: the result follows the order of the alarm list,
// not that of the points.
TEST(TrackCutParts, CutAlarmsKeepsOnlyEventsAtPointTimes)
{
    const QVector<TrackPoint> points{pointAt(1), pointAt(2)};
    const QList<AlarmEvent> alarms{alarmAt(AlarmLevel::HIGH, 2), alarmAt(AlarmLevel::HIGH, 1.5),
                                   alarmAt(AlarmLevel::MEDIUM, 1)};
    EXPECT_EQ(cutAlarms(points, alarms), (QList<AlarmEvent>{alarms[0], alarms[2]}));
    EXPECT_TRUE(cutAlarms({}, alarms).isEmpty());
}

// ---- look-ups and display forms ----

TEST(TrackPoints, FindTrackPointGivesTheFirstPointAtTheTime)
{
    // Two points share the time of 2 s but not the position, so the coordinate shows which one was
    // returned.
    QVector<TrackPoint> points{pointAt(1, QGeoCoordinate(1, 1)), pointAt(2, QGeoCoordinate(2, 2)),
                             pointAt(2, QGeoCoordinate(3, 3))};
    const auto found = findTrackPoint(points, at(2));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->coord, QGeoCoordinate(2, 2));
    // There is no nearest match: 3 s is only one second after the last point and still finds
    // nothing.
    EXPECT_FALSE(findTrackPoint(points, at(3)).has_value());
    EXPECT_FALSE(findTrackPoint({}, at(1)).has_value());
}

TEST(TrackPoints, CoordinatesCompareFuzzilyWithoutAltitude)
{
    EXPECT_TRUE(isCoordinatesEqual(QGeoCoordinate(55, 37, 10), QGeoCoordinate(55, 37, 500)));
    // The small step gives a different double, but one within the tolerance; 0.0001 degrees in the
    // next check is far outside it.
    EXPECT_TRUE(isCoordinatesEqual(QGeoCoordinate(55, 37), QGeoCoordinate(55 + 1e-14, 37)));
    EXPECT_FALSE(isCoordinatesEqual(QGeoCoordinate(55, 37), QGeoCoordinate(55.0001, 37)));
    // The tolerance scales with the values and shrinks to nothing at zero, so even 1e-300 differs
    // from 0, while two zeros are equal.
    EXPECT_FALSE(isCoordinatesEqual(QGeoCoordinate(0, 37), QGeoCoordinate(1e-300, 37)));
    EXPECT_TRUE(isCoordinatesEqual(QGeoCoordinate(0, 0), QGeoCoordinate(0, 0)));
}

TEST(TrackPoints, PathListsConsecutiveRepeatsOnce)
{
    const QGeoCoordinate a(55, 37), b(56, 38);
    Track track;
    // The path a, a, b, a becomes a, b, a: only a repeat directly after the same place is left
    // out, so a return to an earlier place stays visible.
    track.points = {pointAt(0, a), pointAt(1, a), pointAt(2, b), pointAt(3, a)};
    const QVariantList path = getTrackPoints(track);
    ASSERT_EQ(path.size(), 3);
    EXPECT_EQ(path[0].value<QGeoCoordinate>(), a);
    EXPECT_EQ(path[1].value<QGeoCoordinate>(), b);
    EXPECT_EQ(path[2].value<QGeoCoordinate>(), a);
    EXPECT_TRUE(getTrackPoints(Track{}).isEmpty());
}

TEST(TrackDisplay, EventListsHoldOnlyEventsWithAPoint)
{
    Track track;
    // An event has no position of its own and takes that of the point at its time. CAR at 5 s and
    // the alarm at 0 s have one; TRUCK at 3 s and the alarm at 4 s fall between the points and are
    // left out.
    track.points = {pointAt(0, QGeoCoordinate(1, 1)), pointAt(5, QGeoCoordinate(2, 2))};
    track.classEvents = {classAt(ObjectClass::CAR, DeviceUnitType::CAMERA, 5),
                         classAt(ObjectClass::TRUCK, DeviceUnitType::RADAR, 3)};
    track.alarmEvents = {alarmAt(AlarmLevel::HIGH, 0), alarmAt(AlarmLevel::CRITICAL, 4)};

    const QVariantList classes = classificationsList(track);
    ASSERT_EQ(classes.size(), 1);
    const QVariantMap cls = classes[0].toMap();
    EXPECT_EQ(cls.value("coord").value<QGeoCoordinate>(), QGeoCoordinate(2, 2));
    // Enumerators go into the maps as plain numbers, so these expectations also fix the values
    // that users of the maps get.
    EXPECT_EQ(cls.value("objectClass").toInt(), 101);
    EXPECT_EQ(cls.value("unitType").toInt(), 1);

    const QVariantList alarms = alarmsList(track);
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_EQ(alarms[0].toMap().value("coord").value<QGeoCoordinate>(), QGeoCoordinate(1, 1));
    EXPECT_EQ(alarms[0].toMap().value("level").toInt(), 2);
}

TEST(TrackDisplay, ClassificationMapFlagsAnyOperatorEvent)
{
    Track track;
    track.objectClass = ObjectClass::BOAT;
    track.classEvents = {classAt(ObjectClass::CAR, DeviceUnitType::RADAR, 0)};
    EXPECT_FALSE(toClassificationMap(track).value("operator").toBool());

    // The operator's event goes in front of the radar's, so looking only at the last event would
    // miss it.
    track.classEvents.prepend(classAt(ObjectClass::SHIP, DeviceUnitType::OPERATOR, 0));
    const QVariantMap map = toClassificationMap(track);
    EXPECT_TRUE(map.value("operator").toBool());
    EXPECT_EQ(map.value("objectClass").toInt(), 108);
}

TEST(TrackDisplay, SummaryMaps)
{
    Track track = trackWithPoints(0);
    track.objectClass = ObjectClass::DRONE;
    track.alarmLevel = AlarmLevel::HIGH;
    track.priorityScore = 0.4;
    // Speeds of 10 and 20 give the average of 15 checked below; the first and last times are 60 s
    // apart.
    track.points = {pointAt(0, QGeoCoordinate(1, 1), 10), pointAt(60, QGeoCoordinate(1, 2), 20)};

    const QVariantMap brief = toQVariantMap(track);
    EXPECT_EQ(brief.size(), 3);
    EXPECT_EQ(brief.value("id").value<TrackId>(), track.id);
    EXPECT_EQ(brief.value("objectClass").toInt(), 100);
    EXPECT_EQ(brief.value("alarmLevel").toInt(), 2);

    // This point is not part of the track. It supplies the current measurements, while the
    // average, the count and the first and last times come from the track's own points, so its
    // time of 99 s must not show up as the last one.
    TrackPoint point = pointAt(99);
    point.velocity.vfull = 7;
    point.velocity.vrad = 3;
    point.meter = {11, 12};
    point.geometry = {0, 0, 0, 100, 200, 45, 5};
    const QVariantMap full = toQVariantMap(track, point);
    // The exact size makes the test fail when a key is added or dropped; thirteen of the values
    // are checked one by one below.
    EXPECT_EQ(full.size(), 16);
    EXPECT_DOUBLE_EQ(full.value("averageVelocity").toDouble(), 15);
    EXPECT_DOUBLE_EQ(full.value("currentVelocity").toDouble(), 7);
    EXPECT_DOUBLE_EQ(full.value("radialVelocity").toDouble(), 3);
    EXPECT_DOUBLE_EQ(full.value("amplitude").toDouble(), 11);
    EXPECT_DOUBLE_EQ(full.value("radarCrossSection").toDouble(), 12);
    EXPECT_DOUBLE_EQ(full.value("distance").toDouble(), 100);
    EXPECT_DOUBLE_EQ(full.value("range").toDouble(), 200);
    EXPECT_DOUBLE_EQ(full.value("azimuth").toDouble(), 45);
    EXPECT_DOUBLE_EQ(full.value("elevation").toDouble(), 5);
    EXPECT_DOUBLE_EQ(full.value("priorityScore").toDouble(), 0.4);
    EXPECT_EQ(full.value("pointsCount").toInt(), 2);
    // The text is in local time, so the expected one is converted the same way and the test holds
    // in any zone.
    EXPECT_EQ(full.value("firstTimestamp").toString(),
              at(0).toLocalTime().toString(QStringLiteral("hh:mm:ss dd.MM.yyyy")));
    EXPECT_EQ(full.value("lastTimestamp").toString(),
              at(60).toLocalTime().toString(QStringLiteral("hh:mm:ss dd.MM.yyyy")));

    // Without points there is nothing to divide by: the average must be 0 and not NaN, and the
    // times empty texts. The given point must not stand in for the missing ones.
    const QVariantMap noPoints = toQVariantMap(Track{}, point);
    EXPECT_EQ(noPoints.value("averageVelocity").toDouble(), 0.0);
    EXPECT_TRUE(noPoints.value("firstTimestamp").toString().isEmpty());
    EXPECT_TRUE(noPoints.value("lastTimestamp").toString().isEmpty());
    EXPECT_EQ(noPoints.value("pointsCount").toInt(), 0);
}

} // namespace
