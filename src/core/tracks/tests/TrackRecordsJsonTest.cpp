/*
 * Checks how track records are read from JSON, written to it and compared. For each record a table
 * of rows gives a JSON text and either a check of the value read or the expected failure with the
 * path of the key at fault; one parameterized test runs all its rows. Separate tests then write
 * records, compare the exact keys and texts, and read them back. The last group runs in a local
 * zone other than UTC and feeds the same time texts through every record that has a time, so that
 * all of them treat offsets alike.
 */
#include "core/tracks/Track.h"
#include "core/tracks/TrackConfirmation.h"
#include "core/tracks/TrackOperatorsClassification.h"
#include "json/JsonConverter.h"
#include "testsupport/JsonCases.h"
#include "testsupport/LocalTimeZone.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using jsoncases::Failure;
using namespace qelcore;

namespace {

// A complete point as JSON, glued together from adjacent string literals, so ts must be a literal
// too and not a variable. The numbers 1 to 14 are all different, which makes two swapped fields
// visible. An empty ts gives a valid point without a time.
#define POINT(ts)                                                                                       \
    R"({"coord":{"latitude":55.1,"longitude":37.2,"altitude":150},"timestamp":")" ts R"(",)"            \
    R"("velocity":{"vx":1,"vy":2,"vz":3,"vrad":4,"vfull":5},)"                                          \
    R"("geometry":{"x":6,"y":7,"z":8,"distance":9,"range":10,"azimuth":11,"elevation":12},)"            \
    R"("meter":{"amplitude":13,"rcs":14}})"

using jsoncases::caseName;
using jsoncases::ReadCase;
using jsoncases::runReadCase;

// All expected times fall on one day in UTC, with milliseconds where a row tests that they are
// kept.
QDateTime utc(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2024, 5, 6), QTime(h, m, s, ms), Qt::UTC);
}

// ---- TrackId ----

using TrackIdCase = ReadCase<TrackId>;
// The empty class only gives the table its own suite name and parameter type; the tables further
// down follow the same pattern.
class TrackIdRead : public ::testing::TestWithParam<TrackIdCase>
{
};
TEST_P(TrackIdRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// All four keys are required, and null doesn't count as a text. A fractional source is cut off,
// not rounded, so 3.9 gives 3, but a number in quotes is not converted. Reading stops at the first
// fault in the reader's own order: {"unit":5} lacks two keys and has a wrong type, and source is
// the one reported. When the root itself is of the wrong type there is no key to name, hence the
// null path.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackIdRead,
    ::testing::Values(
        TrackIdCase{"Full", R"({"source":4,"unique":"u","unit":"n","device":"d"})", Failure::None, nullptr,
                    [](const TrackId& id) {
                        EXPECT_EQ(id, (TrackId{4, "u", "n", "d"}));
                    }},
        TrackIdCase{"SourceTruncated", R"({"source":3.9,"unique":"u","unit":"n","device":"d"})", Failure::None, nullptr,
                    [](const TrackId& id) { EXPECT_EQ(id.source, 3); }},
        TrackIdCase{"SourceAsString", R"({"source":"3","unique":"u","unit":"n","device":"d"})", Failure::UnexpectedType,
                    "source", {}},
        TrackIdCase{"NoUnique", R"({"source":1,"unit":"n","device":"d"})", Failure::MissingNode, "unique", {}},
        TrackIdCase{"NullUnit", R"({"source":1,"unique":"u","unit":null,"device":"d"})", Failure::UnexpectedType, "unit",
                    {}},
        TrackIdCase{"NoDevice", R"({"source":1,"unique":"u","unit":"n"})", Failure::MissingNode, "device", {}},
        TrackIdCase{"FirstFaultyKeyReported", R"({"unit":5})", Failure::MissingNode, "source", {}},
        TrackIdCase{"NotAnObject", R"([1])", Failure::UnexpectedType, nullptr, {}}),
    caseName<TrackId>);

TEST(TrackId, WritesAllFourKeysAndOrdersBySourceThenTexts)
{
    const TrackId id{7, QStringLiteral("u1"), QStringLiteral("unit"), QStringLiteral("dev")};
    // QJsonObject keeps its keys sorted, so the text is in alphabetical order and not in the order
    // of the fields.
    EXPECT_EQ(jsoncases::compact(json::toJson(id)), R"({"device":"dev","source":7,"unique":"u1","unit":"unit"})");
    EXPECT_EQ(FromJsonConverter<TrackId>::get(json::toJson(id)), id);

    // In each pair the parts that should not decide point the other way or are equal: source 1
    // comes before 2 although its texts are all greater, and unit "a" comes before "b" although
    // its device is greater.
    EXPECT_LT((TrackId{1, "z", "z", "z"}), (TrackId{2, "a", "a", "a"}));
    EXPECT_LT((TrackId{1, "a", "a", "z"}), (TrackId{1, "a", "b", "a"}));
    EXPECT_LT((TrackId{1, "a", "b", "a"}), (TrackId{1, "a", "b", "b"}));
    // An identity must not be less than itself, or sorted containers keyed by it would break.
    EXPECT_FALSE((TrackId{1, "a", "b", "b"}) < (TrackId{1, "a", "b", "b"}));
    // Texts are compared with case, so "c" and "C" are two identities.
    EXPECT_NE((TrackId{1, "a", "b", "c"}), (TrackId{1, "a", "b", "C"}));
}

TEST(TrackId, IsARegisteredGadgetWithConstantProperties)
{
    // The look-up by name has to come before fromValue below, which registers the type by itself
    // and would hide a missing registration.
    EXPECT_NE(QMetaType::type("qelcore::TrackId"), static_cast<int>(QMetaType::UnknownType));
    const TrackId id{3, QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("d")};
    const QVariant variant = QVariant::fromValue(id);
    EXPECT_STREQ(variant.typeName(), "qelcore::TrackId");
    EXPECT_EQ(variant.value<TrackId>(), id);

    const QMetaObject& mo = TrackId::staticMetaObject;
    // Constant properties can be bound in QML without a change signal, which a gadget cannot have.
    for (const char* name : {"source", "unique", "unit", "device"}) {
        const int index = mo.indexOfProperty(name);
        // A missing property has index -1, so the test stops here with its name instead of asking
        // for a property that doesn't exist.
        ASSERT_GE(index, 0) << name;
        EXPECT_TRUE(mo.property(index).isConstant()) << name;
    }
    // A gadget is no QObject, so its properties are read through a pointer to the value.
    EXPECT_EQ(mo.property(mo.indexOfProperty("unique")).readOnGadget(&id).toString(), QStringLiteral("u"));
    EXPECT_EQ(mo.property(mo.indexOfProperty("source")).readOnGadget(&id).toInt(), 3);
}

// ---- TrackPoint ----

using PointCase = ReadCase<TrackPoint>;
class TrackPointRead : public ::testing::TestWithParam<PointCase>
{
};
TEST_P(TrackPointRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// The parts are read in the order coord, timestamp, velocity, geometry, meter, and the shorter
// rows lean on it: VelocityAsText has no geometry or meter at all, yet the fault is found in
// velocity first. A change of order would make such rows report another key. The altitude may be
// missing but not be a text. An empty time text is a null time, while JSON null is a wrong type
// and an unreadable text a wrong value. Inside meter, rcs is asked for before amplitude.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackPointRead,
    ::testing::Values(
        PointCase{"Full", POINT("2024-05-06T10:20:30.123Z"), Failure::None, nullptr,
                  [](const TrackPoint& p) {
                      EXPECT_EQ(p.coord, QGeoCoordinate(55.1, 37.2, 150));
                      EXPECT_EQ(p.timestamp, utc(10, 20, 30, 123));
                      // Values are listed in the order of the struct's members: vx, vy, vz, vrad,
                      // vfull. The geometry and the meter below follow the same scheme, with 6 to
                      // 12 and 13 to 14.
                      EXPECT_EQ(p.velocity, (TrackPoint::Velocity{1, 2, 3, 4, 5}));
                      EXPECT_EQ(p.geometry, (TrackPoint::Geometry{6, 7, 8, 9, 10, 11, 12}));
                      EXPECT_EQ(p.meter, (TrackPoint::Meter{13, 14}));
                  }},
        PointCase{"OffsetTimeIsTheSameInstant", POINT("2024-05-06T13:20:30.123+03:00"), Failure::None, nullptr,
                  [](const TrackPoint& p) { EXPECT_EQ(p.timestamp.toUTC(), utc(10, 20, 30, 123)); }},
        PointCase{"EmptyTimeIsNull", POINT(""), Failure::None, nullptr,
                  [](const TrackPoint& p) { EXPECT_TRUE(p.timestamp.isNull()); }},
        PointCase{"BadTime", POINT("yesterday"), Failure::UnexpectedValue, "timestamp", {}},
        PointCase{"NullTime", R"({"coord":{"latitude":1,"longitude":2},"timestamp":null})", Failure::UnexpectedType,
                  "timestamp", {}},
        PointCase{"NoMeter",
                  R"({"coord":{"latitude":1,"longitude":2},"timestamp":"","velocity":{"vx":1,"vy":2,"vz":3,"vrad":4,"vfull":5},"geometry":{"x":6,"y":7,"z":8,"distance":9,"range":10,"azimuth":11,"elevation":12}})",
                  Failure::MissingNode, "meter", {}},
        PointCase{"MeterReadsRcsFirst",
                  R"({"coord":{"latitude":1,"longitude":2},"timestamp":"","velocity":{"vx":1,"vy":2,"vz":3,"vrad":4,"vfull":5},"geometry":{"x":6,"y":7,"z":8,"distance":9,"range":10,"azimuth":11,"elevation":12},"meter":{}})",
                  Failure::MissingNode, "meter > rcs", {}},
        PointCase{"GeometryWithoutElevation",
                  R"({"coord":{"latitude":1,"longitude":2},"timestamp":"","velocity":{"vx":1,"vy":2,"vz":3,"vrad":4,"vfull":5},"geometry":{"x":6,"y":7,"z":8,"distance":9,"range":10,"azimuth":11}})",
                  Failure::MissingNode, "geometry > elevation", {}},
        PointCase{"VelocityAsText",
                  R"({"coord":{"latitude":1,"longitude":2},"timestamp":"","velocity":{"vx":"1"}})",
                  Failure::UnexpectedType, "velocity > vx", {}},
        PointCase{"CoordAltitudeAsText", R"({"coord":{"latitude":1,"longitude":2,"altitude":"x"}})",
                  Failure::UnexpectedType, "coord > altitude", {}},
        PointCase{"NoCoord", R"({"timestamp":""})", Failure::MissingNode, "coord", {}}),
    caseName<TrackPoint>);

// Holds the same numbers as the POINT text, so the written form can be compared with what the
// reading rows use. Only the time is left to the caller.
TrackPoint samplePoint(const QDateTime& time)
{
    TrackPoint point;
    point.coord = QGeoCoordinate(55.1, 37.2, 150);
    point.timestamp = time;
    point.velocity = {1, 2, 3, 4, 5};
    point.geometry = {6, 7, 8, 9, 10, 11, 12};
    point.meter = {13, 14};
    return point;
}

TEST(TrackPoint, WritesTimesWithMillisecondsAndAMissingAltitudeAsNull)
{
    const QJsonObject written = json::toJson(samplePoint(utc(10, 20, 30, 123))).toObject();
    // Milliseconds and the trailing Z are part of the format; without them the time would lose
    // precision or its zone.
    EXPECT_EQ(written.value("timestamp").toString().toStdString(), "2024-05-06T10:20:30.123Z");
    EXPECT_EQ(written.keys(), (QStringList{"coord", "geometry", "meter", "timestamp", "velocity"}));
    EXPECT_EQ(jsoncases::compact(written.value("velocity")), R"({"vfull":5,"vrad":4,"vx":1,"vy":2,"vz":3})");
    EXPECT_EQ(jsoncases::compact(written.value("meter")), R"({"amplitude":13,"rcs":14})");
    // The values 1 to 7 are given in member order, and the sorted keys mix them up again, so a
    // value written under the wrong key shows.
    EXPECT_EQ(jsoncases::compact(json::toJson(TrackPoint::Geometry{1, 2, 3, 4, 5, 6, 7})),
              R"({"azimuth":6,"distance":4,"elevation":7,"range":5,"x":1,"y":2,"z":3})");

    // A null time and a coordinate without altitude are the two values with no plain JSON form:
    // the first is written as an empty text, the second as null, because JSON has no NaN.
    TrackPoint nullTime = samplePoint(QDateTime());
    nullTime.coord = QGeoCoordinate(1, 2);
    const std::string text = jsoncases::compact(json::toJson(nullTime));
    // The compact text is searched as a whole, so key and value are matched together; the text
    // itself is printed on failure.
    EXPECT_NE(text.find(R"("timestamp":"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("altitude":null)"), std::string::npos) << text;

    // Going through text and parsing it again covers the path that stored or sent data takes, not
    // just the in-memory objects.
    const TrackPoint back = FromJsonConverter<TrackPoint>::get(jsoncases::parse(text.c_str()));
    EXPECT_TRUE(back.timestamp.isNull());
    // The altitude doesn't survive the round trip as it was: the missing one is written as null
    // and comes back as 0, so the point read is not equal to the one written. The null time does
    // come back as null.
    EXPECT_DOUBLE_EQ(back.coord.altitude(), 0.0);
}

TEST(TrackPoint, EqualityComparesEveryValue)
{
    const TrackPoint a = samplePoint(utc(1, 0, 0));
    EXPECT_EQ(a, samplePoint(utc(1, 0, 0)));
    EXPECT_NE(a, samplePoint(utc(1, 0, 1)));
    TrackPoint other = a;
    // One nested number is changed by half a degree, from 11 to 11.5, which a comparison of only
    // place and time would miss.
    other.geometry.azimuth = 11.5;
    EXPECT_NE(a, other);
    other = a;
    other.meter.rcs = std::nan("");
    // NaN is not equal to itself, so neither is a point that holds one. A bytewise comparison or a
    // shortcut for the same object would answer true here.
    EXPECT_FALSE(other == other);
}

// A point keeps its place in itself and gives back the QGeoCoordinate it was made from, compared as that one is.
TEST(TrackPoint, CoordinateKeepsAndComparesAsQGeoCoordinate)
{
    const double nan = std::nan("");
    // Covers a full coordinate, the same place without altitude, an empty one, a latitude outside
    // the range, both poles, the edge of the longitude range, and extremely small and large
    // values. The first two differ by the altitude alone. QGeoCoordinate does not take over a
    // latitude of 91, so that entry is as invalid as the empty one.
    const std::vector<QGeoCoordinate> cases{
        QGeoCoordinate(55.75, 37.61, 120.0), QGeoCoordinate(55.75, 37.61), QGeoCoordinate(),
        QGeoCoordinate(91.0, 37.61, 1.0),    QGeoCoordinate(90.0, 10.0, 1.0), QGeoCoordinate(-90.0, 20.0, 1.0),
        QGeoCoordinate(0.0, -180.0, -5.5),   QGeoCoordinate(1e-300, 1e-300, 1e300)};
    for (const QGeoCoordinate& geo : cases) {
        SCOPED_TRACE(geo.toString().toStdString());
        TrackPoint point;
        point.coord = geo;
        const QGeoCoordinate back = point.coord.toGeoCoordinate();
        // Parts are compared exactly and not with a tolerance, since keeping a coordinate must not
        // change a single bit of its value. Unset parts are NaN, which == never matches, so both
        // sides are tested for NaN first.
        for (const auto& [kept, given] : {std::pair{back.latitude(), geo.latitude()},
                                          std::pair{back.longitude(), geo.longitude()},
                                          std::pair{back.altitude(), geo.altitude()}}) {
            EXPECT_TRUE((std::isnan(kept) && std::isnan(given)) || kept == given) << kept << " " << given;
        }
        EXPECT_EQ(point.coord.type(), geo.type());
        EXPECT_EQ(point.coord.isValid(), geo.isValid());
        // Each of the eight coordinates is compared with all eight, itself included. The expected
        // answer is whatever QGeoCoordinate gives and not a fixed value, so the two types cannot
        // drift apart. Both == and != are asked, as either could be changed alone.
        for (const QGeoCoordinate& other : cases) {
            EXPECT_EQ(point.coord == TrackPoint::Coordinate(other), geo == other) << other.toString().toStdString();
            EXPECT_EQ(point.coord != TrackPoint::Coordinate(other), geo != other) << other.toString().toStdString();
        }
    }
    // Set one by one, as QGeoCoordinate's setters, nothing checked.
    TrackPoint::Coordinate set;
    // A newly made coordinate is invalid until a latitude and a longitude have been set.
    EXPECT_FALSE(set.isValid());
    // A latitude of 100 is kept as given, although it lies outside the range. The setters don't
    // refuse it; only type() tells that the coordinate is invalid.
    set.setLatitude(100.0);
    set.setLongitude(nan);
    set.setAltitude(3.0);
    EXPECT_EQ(set.latitude(), 100.0);
    EXPECT_TRUE(std::isnan(set.longitude()));
    EXPECT_EQ(set.altitude(), 3.0);
    EXPECT_EQ(set.type(), QGeoCoordinate::InvalidCoordinate);
    // The altitude of 3 set before is still there, so once latitude and longitude are valid the
    // type becomes 3D without setting it again. The type thus follows from the current values.
    set.setLatitude(10.0);
    set.setLongitude(20.0);
    EXPECT_EQ(set.type(), QGeoCoordinate::Coordinate3D);
    EXPECT_EQ(set, TrackPoint::Coordinate(QGeoCoordinate(10.0, 20.0, 3.0)));
}

// ---- AlarmEvent ----

using AlarmCase = ReadCase<AlarmEvent>;
// A level may come as the enumerator's key text or as its number, and both forms appear in the
// rows.
class AlarmEventRead : public ::testing::TestWithParam<AlarmCase>
{
};
TEST_P(AlarmEventRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// The current level is read before the previous one: the row with only a timestamp lacks both and
// reports current_level. Key texts must match in case, so "high" fails to parse, and a bool is not
// taken for a number. The score is required but its range is not checked, as the row with 2 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmEventRead,
    ::testing::Values(
        AlarmCase{"Full",
                  R"({"previous_level":"NONE","current_level":"HIGH","timestamp":"2024-05-06T01:02:03.004Z","priority_score":0.5})",
                  Failure::None, nullptr,
                  [](const AlarmEvent& e) {
                      // The aggregate takes the previous level first and the current one second,
                      // the opposite of the order in which they are read.
                      EXPECT_EQ(e, (AlarmEvent{AlarmLevel::NONE, AlarmLevel::HIGH, utc(1, 2, 3, 4), 0.5}));
                  }},
        AlarmCase{"LevelsAsNumbers", R"({"previous_level":1,"current_level":3,"timestamp":"","priority_score":2})",
                  Failure::None, nullptr,
                  [](const AlarmEvent& e) {
                      EXPECT_EQ(e.previousLevel, AlarmLevel::MEDIUM);
                      EXPECT_EQ(e.currentLevel, AlarmLevel::CRITICAL);
                  }},
        AlarmCase{"DatabaseTextIsNoKey", R"({"previous_level":"NONE","current_level":"high"})",
                  Failure::StringParseFailed, "current_level", {}},
        AlarmCase{"CurrentLevelReadFirst", R"({"timestamp":""})", Failure::MissingNode, "current_level", {}},
        AlarmCase{"NoPreviousLevel", R"({"current_level":"HIGH","timestamp":"","priority_score":1})", Failure::MissingNode,
                  "previous_level", {}},
        AlarmCase{"NoScore", R"({"previous_level":0,"current_level":1,"timestamp":""})", Failure::MissingNode,
                  "priority_score", {}},
        AlarmCase{"ScoreAsText", R"({"previous_level":0,"current_level":1,"timestamp":"","priority_score":"1"})",
                  Failure::UnexpectedType, "priority_score", {}},
        AlarmCase{"LevelAsBool", R"({"previous_level":0,"current_level":true})", Failure::UnexpectedType,
                  "current_level", {}}),
    caseName<AlarmEvent>);

// ---- ClassificationEvent ----

using ClassEventCase = ReadCase<ClassificationEvent>;
// Unlike an alarm, this event has no required key; an empty object is a valid event.
class ClassificationEventRead : public ::testing::TestWithParam<ClassEventCase>
{
};
TEST_P(ClassificationEventRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// A missing class or unit and a null one both give UNDEFINED. The time is stricter: missing is
// fine and gives a null time, but an explicit null is a wrong type. The root must still be an
// object, so a bare null fails without a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassificationEventRead,
    ::testing::Values(
        ClassEventCase{"Full", R"({"object_class":"TRUCK","unit_type":"CAMERA","timestamp":"2024-05-06T01:02:03.000Z"})",
                  Failure::None, nullptr,
                  [](const ClassificationEvent& e) {
                      EXPECT_EQ(e, (ClassificationEvent{ObjectClass::TRUCK, DeviceUnitType::CAMERA, utc(1, 2, 3)}));
                  }},
        ClassEventCase{"EmptyObject", "{}", Failure::None, nullptr,
                  [](const ClassificationEvent& e) {
                      EXPECT_EQ(e.objectClass, ObjectClass::UNDEFINED);
                      EXPECT_EQ(e.unitType, DeviceUnitType::UNDEFINED);
                      EXPECT_TRUE(e.timestamp.isNull());
                  }},
        ClassEventCase{"NullClassAndUnit", R"({"object_class":null,"unit_type":null})", Failure::None, nullptr,
                  [](const ClassificationEvent& e) {
                      EXPECT_EQ(e.objectClass, ObjectClass::UNDEFINED);
                      EXPECT_EQ(e.unitType, DeviceUnitType::UNDEFINED);
                  }},
        ClassEventCase{"NullTime", R"({"timestamp":null})", Failure::UnexpectedType, "timestamp", {}},
        ClassEventCase{"UnitTypeInLowerCase", R"({"unit_type":"radar"})", Failure::StringParseFailed, "unit_type", {}},
        ClassEventCase{"NotAnObject", "null", Failure::UnexpectedType, nullptr, {}}),
    caseName<ClassificationEvent>);

// ---- Track ----

void expectDefaultTrack(const Track& track)
{
    // Used for an empty object and for one with every key null, which must give the same track.
    // The fields are checked against written-out values first, because the last comparison with
    // Track{} alone would go along with a default changed by mistake.
    EXPECT_EQ(track.id, TrackId{});
    EXPECT_TRUE(track.points.isEmpty());
    EXPECT_EQ(track.objectClass, ObjectClass::UNDEFINED);
    EXPECT_EQ(track.priorityScore, 0.0);
    EXPECT_EQ(track.alarmLevel, AlarmLevel::NONE);
    EXPECT_TRUE(track.alarmEvents.isEmpty());
    EXPECT_TRUE(track.classEvents.isEmpty());
    EXPECT_EQ(track.confirmMark, ConfirmationMark::UNPROCESSED);
    EXPECT_EQ(track, Track{});
}

using TrackCase = ReadCase<Track>;
// The largest record, and the one whose rows show how faults deep inside lists are located.
class TrackRead : public ::testing::TestWithParam<TrackCase>
{
};
TEST_P(TrackRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// Every key may be missing or null, but a value that is there must be complete: an id without
// unique fails. Paths count list elements from 0, so the third point is "points > 2 > meter". In
// BadAlarmEvent the first event is sound and the second is reported as 1. An unknown number such
// as class 7 or mark 3 is refused as a wrong value, an unknown text as a failed parse; neither
// falls back to a default.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackRead,
    ::testing::Values(
        TrackCase{"EmptyObject", "{}", Failure::None, nullptr, expectDefaultTrack},
        TrackCase{"EveryKeyNull",
                  R"({"id":null,"points":null,"object_class":null,"priority_score":null,"alarm_level":null,"alarm_events":null,"class_events":null,"confirm_mark":null})",
                  Failure::None, nullptr, expectDefaultTrack},
        TrackCase{"ClassAsKeyText", R"({"object_class":"CAR"})", Failure::None, nullptr,
                  [](const Track& t) { EXPECT_EQ(t.objectClass, ObjectClass::CAR); }},
        TrackCase{"ClassAsNumber", R"({"object_class":101,"confirm_mark":2,"alarm_level":"CRITICAL"})", Failure::None,
                  nullptr,
                  [](const Track& t) {
                      EXPECT_EQ(t.objectClass, ObjectClass::CAR);
                      EXPECT_EQ(t.confirmMark, ConfirmationMark::REJECTED);
                      EXPECT_EQ(t.alarmLevel, AlarmLevel::CRITICAL);
                  }},
        TrackCase{"ClassOfNoEnumeratorIsRefused", R"({"object_class":7})", Failure::UnexpectedValue, "object_class",
                  {}},
        TrackCase{"MarkOfNoEnumeratorIsRefused", R"({"confirm_mark":3})", Failure::UnexpectedValue, "confirm_mark",
                  {}},
        TrackCase{"ClassInLowerCase", R"({"object_class":"car"})", Failure::StringParseFailed, "object_class", {}},
        TrackCase{"ThirdPointWithoutMeter",
                  R"({"points":[)" POINT("") "," POINT("") R"(,{"coord":{"latitude":1,"longitude":2},"timestamp":"","velocity":{"vx":1,"vy":2,"vz":3,"vrad":4,"vfull":5},"geometry":{"x":6,"y":7,"z":8,"distance":9,"range":10,"azimuth":11,"elevation":12}}]})",
                  Failure::MissingNode, "points > 2 > meter", {}},
        TrackCase{"PointsNotAnArray", R"({"points":{}})", Failure::UnexpectedType, "points", {}},
        TrackCase{"IdWithoutUnique", R"({"id":{"source":1,"unit":"n","device":"d"}})", Failure::MissingNode,
                  "id > unique", {}},
        TrackCase{"BadAlarmEvent",
                  R"({"alarm_events":[{"previous_level":0,"current_level":1,"timestamp":"","priority_score":1},{"previous_level":0,"current_level":"LOW"}]})",
                  Failure::StringParseFailed, "alarm_events > 1 > current_level", {}},
        TrackCase{"ClassEventWithNullTime", R"({"class_events":[{"timestamp":null}]})", Failure::UnexpectedType,
                  "class_events > 0 > timestamp", {}},
        TrackCase{"ScoreAsText", R"({"priority_score":"5"})", Failure::UnexpectedType, "priority_score", {}},
        TrackCase{"NotAnObject", R"("track")", Failure::UnexpectedType, nullptr, {}}),
    caseName<Track>);

// Every field differs from its default, so one that is lost in writing or reading makes the round
// trip unequal. The lists are not empty for the same reason.
Track sampleTrack()
{
    Track track;
    track.id = TrackId{2, QStringLiteral("t-1"), QStringLiteral("radar-1"), QStringLiteral("dev-9")};
    track.points = {samplePoint(utc(1, 0, 0, 100)), samplePoint(utc(1, 0, 1, 200))};
    track.objectClass = ObjectClass::DRONE;
    track.priorityScore = 0.75;
    track.alarmLevel = AlarmLevel::HIGH;
    track.alarmEvents = {AlarmEvent{AlarmLevel::NONE, AlarmLevel::HIGH, utc(1, 0, 1, 200), 0.75}};
    track.classEvents = {ClassificationEvent{ObjectClass::DRONE, DeviceUnitType::RADAR, utc(1, 0, 0, 100)}};
    track.confirmMark = ConfirmationMark::CONFIRMED;
    return track;
}

TEST(Track, WritesEveryKeyAndReadsBackEqual)
{
    const Track track = sampleTrack();
    const QJsonObject written = json::toJson(track).toObject();
    // The full list of keys is compared, in sorted order, so a renamed, added or forgotten key
    // fails here even if writer and reader agree on it.
    EXPECT_EQ(written.keys(), (QStringList{"alarm_events", "alarm_level", "class_events", "confirm_mark", "id",
                                           "object_class", "points", "priority_score"}));
    // Enumerators are written as their key texts, although the reader takes numbers as well.
    EXPECT_EQ(written.value("object_class").toString(), QStringLiteral("DRONE"));
    EXPECT_EQ(written.value("alarm_level").toString(), QStringLiteral("HIGH"));
    EXPECT_EQ(written.value("confirm_mark").toString(), QStringLiteral("CONFIRMED"));
    EXPECT_EQ(written.value("class_events").toArray().at(0).toObject().value("unit_type").toString(),
              QStringLiteral("RADAR"));
    EXPECT_EQ(FromJsonConverter<Track>::get(written), track);

    const QJsonObject empty = json::toJson(Track{}).toObject();
    // A default track still writes all eight keys; nothing is left out for being empty or
    // UNDEFINED.
    EXPECT_EQ(empty.size(), 8);
    EXPECT_EQ(empty.value("object_class").toString(), QStringLiteral("UNDEFINED"));
}

TEST(Track, EqualityLooksAtEveryField)
{
    const Track track = sampleTrack();
    // One change for each field of the track, and two for the points: one inside a point and one
    // of the number of points. A field added to Track needs an entry here, or leaving it out of
    // the comparison would go unnoticed.
    std::vector<std::function<void(Track&)>> changes{
        [](Track& t) { t.id.device = "other"; },
        [](Track& t) { t.points[1].geometry.azimuth += 1; },
        [](Track& t) { t.points.removeLast(); },
        [](Track& t) { t.objectClass = ObjectClass::CAR; },
        [](Track& t) { t.priorityScore = 0.5; },
        [](Track& t) { t.alarmLevel = AlarmLevel::NONE; },
        [](Track& t) { t.alarmEvents[0].priorityScore = 1; },
        [](Track& t) { t.classEvents[0].unitType = DeviceUnitType::CAMERA; },
        [](Track& t) { t.confirmMark = ConfirmationMark::REJECTED; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change is made to a fresh copy, so a difference can come from that change only and
        // not from an earlier one.
        Track changed = track;
        changes[i](changed);
        // The lambdas have no names, so the index tells which field was overlooked.
        EXPECT_NE(changed, track) << "change " << i;
    }
    // The fields can also be had as a tuple, in which the score has index 3. Moving fields about
    // in that tuple breaks code that picks them by position.
    EXPECT_EQ(std::get<3>(tie(track)), 0.75);
}

// ---- Operator records ----

using ConfirmationCase = ReadCase<TrackConfirmation>;
class TrackConfirmationRead : public ::testing::TestWithParam<ConfirmationCase>
{
};
TEST_P(TrackConfirmationRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// Both keys are required. A null mark is refused here, whereas in a Track a null confirm_mark just
// gives UNPROCESSED: a confirmation without a mark would say nothing. Faults in the identity keep
// their place below track_id.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackConfirmationRead,
    ::testing::Values(
        ConfirmationCase{"Full", R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"mark":"REJECTED"})",
                         Failure::None, nullptr,
                         [](const TrackConfirmation& c) {
                             EXPECT_EQ(c.trackId, (TrackId{1, "u", "n", "d"}));
                             EXPECT_EQ(c.mark, ConfirmationMark::REJECTED);
                         }},
        ConfirmationCase{"IdWithoutUnique", R"({"track_id":{"source":1,"unit":"n","device":"d"},"mark":1})",
                         Failure::MissingNode, "track_id > unique", {}},
        ConfirmationCase{"NoMark", R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"}})",
                         Failure::MissingNode, "mark", {}},
        ConfirmationCase{"NullMark", R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"mark":null})",
                         Failure::UnexpectedType, "mark", {}},
        ConfirmationCase{"NoTrackId", R"({"mark":"CONFIRMED"})", Failure::MissingNode, "track_id", {}}),
    caseName<TrackConfirmation>);

TEST(TrackConfirmation, WritesIdAndMark)
{
    const TrackConfirmation confirmation{TrackId{1, "u", "n", "d"}, ConfirmationMark::CONFIRMED};
    // Keys are sorted on both levels, so mark comes before track_id, and device first within it.
    EXPECT_EQ(jsoncases::compact(json::toJson(confirmation)),
              R"({"mark":"CONFIRMED","track_id":{"device":"d","source":1,"unique":"u","unit":"n"}})");
}

using OperatorCase = ReadCase<TrackOperatorsClassification>;
// Only the identity is required; class and time may each be missing or null.
class TrackOperatorsClassificationRead : public ::testing::TestWithParam<OperatorCase>
{
};
TEST_P(TrackOperatorsClassificationRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// No class is an empty optional and not UNDEFINED, so the two stay distinct. A null time is
// accepted, unlike in ClassificationEvent, and gives the same null time as a missing key. A text
// that is present must still be right: "boat" fails to parse and "noon" is a wrong value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackOperatorsClassificationRead,
    ::testing::Values(
        OperatorCase{"Full",
                     R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"object_class":"BOAT","timestamp":"2024-05-06T01:02:03.456Z"})",
                     Failure::None, nullptr,
                     [](const TrackOperatorsClassification& c) {
                         // Comparing with an optional checks in one step that there is a class and
                         // which one it is.
                         EXPECT_EQ(c.objectClass, std::optional<ObjectClass::Value>(ObjectClass::BOAT));
                         EXPECT_EQ(c.timestamp, utc(1, 2, 3, 456));
                     }},
        OperatorCase{"NoClassNoTime", R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"}})", Failure::None,
                     nullptr,
                     [](const TrackOperatorsClassification& c) {
                         EXPECT_FALSE(c.objectClass.has_value());
                         EXPECT_TRUE(c.timestamp.isNull());
                     }},
        OperatorCase{"NullClassNullTime",
                     R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"object_class":null,"timestamp":null})",
                     Failure::None, nullptr,
                     [](const TrackOperatorsClassification& c) {
                         EXPECT_FALSE(c.objectClass.has_value());
                         EXPECT_TRUE(c.timestamp.isNull());
                     }},
        OperatorCase{"ClassInLowerCase",
                     R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"object_class":"boat"})",
                     Failure::StringParseFailed, "object_class", {}},
        OperatorCase{"BadTime",
                     R"({"track_id":{"source":1,"unique":"u","unit":"n","device":"d"},"timestamp":"noon"})",
                     Failure::UnexpectedValue, "timestamp", {}},
        OperatorCase{"NoTrackId", "{}", Failure::MissingNode, "track_id", {}}),
    caseName<TrackOperatorsClassification>);

TEST(TrackOperatorsClassification, WritesNullForNoClassAndReadsBackTheSame)
{
    TrackOperatorsClassification classification{TrackId{1, "u", "n", "d"}, std::nullopt, utc(4, 5, 6, 789)};
    const QJsonObject written = json::toJson(classification).toObject();
    // A missing key would read as undefined and not as null, so this also shows that the key is
    // written.
    EXPECT_TRUE(written.value("object_class").isNull());
    EXPECT_EQ(written.value("timestamp").toString().toStdString(), "2024-05-06T04:05:06.789Z");

    const auto back = FromJsonConverter<TrackOperatorsClassification>::get(written);
    // The null that was written must come back as no class, which closes the round trip for the
    // empty case.
    EXPECT_FALSE(back.objectClass.has_value());
    EXPECT_EQ(back.timestamp, classification.timestamp);
    EXPECT_EQ(back.trackId, classification.trackId);

    // The same record with a class now writes the key text, so null stands for the empty case
    // only.
    classification.objectClass = ObjectClass::SHIP;
    EXPECT_EQ(json::toJson(classification).toObject().value("object_class").toString(), QStringLiteral("SHIP"));
}

// ---- times of every track record, read in a local zone other than UTC ----

// Reads the record's time from the JSON of one record whose time text is given.
struct ZoneTimeCase
{
    // Becomes the last part of the test's name, so it must be unique and consist of letters and
    // digits.
    const char* name;
    std::function<QDateTime(const QString& time)> read;
};

// Prints the name alone, because the stored function has no readable form.
std::ostream& operator<<(std::ostream& os, const ZoneTimeCase& c)
{
    return os << c.name;
}

// The zone is a member of the fixture, so it is in place before the test body runs and before any
// text is parsed. In a zone equal to UTC, a reader that took texts for local time would pass
// unnoticed.
class TrackRecordTimesInLocalZone : public ::testing::TestWithParam<ZoneTimeCase>
{
protected:
    // New York is 5 hours behind UTC in March; 2026-03-08 02:30 falls in its daylight-saving gap.
    const testsupport::LocalTimeZone m_zone{"America/New_York"};
};

TEST_P(TrackRecordTimesInLocalZone, WithoutOffsetAreUtcAndWithOffsetTheSameInstantInUtc)
{
    const auto& read = GetParam().read;
    // A text without offset counts as UTC, with or without milliseconds. With an offset the
    // instant is kept and moved to UTC: 12:00 at +02:00 is 10:00. The last row is a local time
    // that doesn't exist in this zone, so a reader that went through local time first could shift
    // it, though 02:30 is an ordinary time in UTC.
    const struct
    {
        const char* text;
        QDateTime expected;
    } rows[] = {
        {"2026-03-01T12:00:00", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)},
        {"2026-03-01T12:00:00.250", QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC)},
        {"2026-03-01T12:00:00.000Z", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)},
        {"2026-03-01T12:00:00.000+02:00", QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC)},
        {"2026-03-08T02:30:00.000", QDateTime(QDate(2026, 3, 8), QTime(2, 30), Qt::UTC)},
    };
    for (const auto& row : rows) {
        const QDateTime time = read(QString::fromLatin1(row.text));
        // The row's text and the time read are printed, since all rows run within one test.
        EXPECT_EQ(time, row.expected) << row.text << " read as " << time.toString(Qt::ISODateWithMs).toStdString();
        // QDateTime compares instants, so 07:00 in New York equals 12:00 UTC and would pass the
        // check above. The spec has to be checked as well, because display and writing depend on
        // it.
        EXPECT_EQ(time.timeSpec(), Qt::UTC) << row.text;
    }
}

// A complete identity for records that can't be read without one.
QJsonObject trackIdObject()
{
    return QJsonObject{{"source", 1}, {"unique", "u"}, {"unit", "n"}, {"device", "d"}};
}

// Each entry wraps the time in an otherwise valid record, so the only thing that varies between
// entries is which reader handles it. The confirmation has no time and is therefore not among
// them.
INSTANTIATE_TEST_SUITE_P(
    Records, TrackRecordTimesInLocalZone,
    ::testing::Values(
        ZoneTimeCase{"TrackPoint",
                     [](const QString& time) {
                         // The macro accepts only a literal, so a point with an empty time is
                         // parsed first; insert then replaces the value under the existing key.
                         QJsonObject point = jsoncases::parse(POINT("")).toObject();
                         point.insert("timestamp", time);
                         return FromJsonConverter<TrackPoint>::get(point).timestamp;
                     }},
        ZoneTimeCase{"AlarmEvent",
                     [](const QString& time) {
                         // All the other keys are filled in because a missing level or score would
                         // fail the read before the time could be looked at.
                         return FromJsonConverter<AlarmEvent>::get(QJsonObject{{"previous_level", "NONE"},
                                                                               {"current_level", "HIGH"},
                                                                               {"timestamp", time},
                                                                               {"priority_score", 1}})
                             .timestamp;
                     }},
        ZoneTimeCase{"ClassificationEvent",
                     [](const QString& time) {
                         // No other key is needed, as the class and the unit fall back to
                         // UNDEFINED.
                         return FromJsonConverter<ClassificationEvent>::get(QJsonObject{{"timestamp", time}}).timestamp;
                     }},
        ZoneTimeCase{"TrackOperatorsClassification",
                     [](const QString& time) {
                         // The identity is required here, while the class can be left out.
                         return FromJsonConverter<TrackOperatorsClassification>::get(
                                    QJsonObject{{"track_id", trackIdObject()}, {"timestamp", time}})
                             .timestamp;
                     }},
        ZoneTimeCase{"PointOfTrack",
                     [](const QString& time) {
                         // The same point once more, this time inside a track, which shows that
                         // times in nested records follow the same rule.
                         QJsonObject point = jsoncases::parse(POINT("")).toObject();
                         point.insert("timestamp", time);
                         // value(0) gives a default point if the list came back empty, so the test
                         // then fails on a null time instead of reading beyond the list.
                         return FromJsonConverter<Track>::get(QJsonObject{{"points", QJsonArray{point}}})
                             .points.value(0)
                             .timestamp;
                     }}),
    [](const ::testing::TestParamInfo<ZoneTimeCase>& info) { return std::string(info.param.name); });

} // namespace
