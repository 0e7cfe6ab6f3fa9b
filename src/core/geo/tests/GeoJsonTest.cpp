/*
 * Checks the JSON converters of coordinates, polygons, colours and zones, plus the altitude,
 * visibility and colour of a zone. Reading is tested through tables: a row holds a JSON text and
 * either the expected values or a failure kind with the key path where it arose, and one
 * parameterised test body handles both. Writing is tested on values built in code, which are then
 * read back to show what survives the round trip.
 */
#include "core/geo/BlankZoneVsJson.h"
#include "core/geo/QtGeoJson.h"
#include "core/geo/QtGuiJson.h"
#include "json/JsonConverter.h"
#include "testsupport/JsonCases.h"

#include <QJsonObject>

#include <cmath>
#include <optional>

using jsoncases::Failure;
using qel::geo::core::BlankZone;

namespace {

// One row of the coordinate table. The numbers count only when the read succeeds and valid is
// true; a failing row gives the failure and its key path instead.
struct CoordinateCase
{
    const char* json;
    Failure failure;
    // Null on success, and also when the root value itself is at fault, as it has no key.
    const char* keyPath;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    bool valid = true;
};

// Lets the test framework print a case as its JSON text rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const CoordinateCase& c)
{
    return os << c.json;
}

class CoordinateRead : public ::testing::TestWithParam<CoordinateCase>
{
};

TEST_P(CoordinateRead, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    // Failing rows end here, since they produce no coordinate to compare.
    if (c.failure != Failure::None) {
        jsoncases::expectReadFails<QGeoCoordinate>(c.json, c.failure, c.keyPath);
        return;
    }
    const QGeoCoordinate coordinate = FromJsonConverter<QGeoCoordinate>::get(jsoncases::parse(c.json));
    EXPECT_EQ(coordinate.isValid(), c.valid);
    // An invalid coordinate has no meaningful numbers, so only its validity is checked.
    if (c.valid) {
        EXPECT_DOUBLE_EQ(coordinate.latitude(), c.latitude);
        EXPECT_DOUBLE_EQ(coordinate.longitude(), c.longitude);
        EXPECT_DOUBLE_EQ(coordinate.altitude(), c.altitude);
    }
}

// Latitude 95 and longitude 181 lie beyond the limits of 90 and 180, so these rows read without
// failure but give invalid coordinates. A null altitude takes the default of 0, while a null
// latitude fails as a wrong type, because only the altitude is optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateRead,
    ::testing::Values(
        CoordinateCase{R"({"latitude": 55.5, "longitude": 37.25, "altitude": 120})", Failure::None, nullptr, 55.5, 37.25, 120},
        CoordinateCase{R"({"latitude": 55.5, "longitude": 37.25})", Failure::None, nullptr, 55.5, 37.25, 0},
        CoordinateCase{R"({"latitude": 55.5, "longitude": 37.25, "altitude": null})", Failure::None, nullptr, 55.5, 37.25, 0},
        CoordinateCase{R"({"latitude": 95, "longitude": 37.25})", Failure::None, nullptr, 0, 0, 0, false},
        CoordinateCase{R"({"latitude": 10, "longitude": 181})", Failure::None, nullptr, 0, 0, 0, false},
        CoordinateCase{R"({"latitude": 1, "longitude": 2, "altitude": "5"})", Failure::UnexpectedType, "altitude"},
        CoordinateCase{R"({"longitude": 2})", Failure::MissingNode, "latitude"},
        CoordinateCase{R"({"latitude": 1})", Failure::MissingNode, "longitude"},
        CoordinateCase{R"({"latitude": "1", "longitude": 2})", Failure::UnexpectedType, "latitude"},
        CoordinateCase{R"({"latitude": null, "longitude": 2})", Failure::UnexpectedType, "latitude"},
        CoordinateCase{R"([1, 2])", Failure::UnexpectedType, nullptr}));

TEST(CoordinateWrite, WritesAllThreeNumbersAndNullForAMissingAltitude)
{
    const QJsonValue full = json::toJson(QGeoCoordinate(1.5, 2.5, 3.5));
    // The keys come out sorted, as QJsonObject keeps them, not in the order they were inserted.
    EXPECT_EQ(jsoncases::compact(full), R"({"altitude":3.5,"latitude":1.5,"longitude":2.5})");

    // Without a third argument the altitude is NaN, which JSON cannot express, hence the null.
    const QJsonValue flat = json::toJson(QGeoCoordinate(1.5, 2.5));
    const std::string text = jsoncases::compact(flat);
    EXPECT_EQ(text, R"({"altitude":null,"latitude":1.5,"longitude":2.5})");

    const QGeoCoordinate back = FromJsonConverter<QGeoCoordinate>::get(jsoncases::parse(text.c_str()));
    EXPECT_DOUBLE_EQ(back.altitude(), 0.0);
    EXPECT_DOUBLE_EQ(back.latitude(), 1.5);
}

// One row of the polygon table; vertices is the expected length of the outer path.
struct PolygonCase
{
    const char* json;
    Failure failure;
    const char* keyPath;
    int vertices = 0;
};

std::ostream& operator<<(std::ostream& os, const PolygonCase& c)
{
    return os << c.json;
}

class PolygonRead : public ::testing::TestWithParam<PolygonCase>
{
};

TEST_P(PolygonRead, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    if (c.failure != Failure::None) {
        jsoncases::expectReadFails<QGeoPolygon>(c.json, c.failure, c.keyPath);
        return;
    }
    const QGeoPolygon polygon = FromJsonConverter<QGeoPolygon>::get(jsoncases::parse(c.json));
    EXPECT_EQ(polygon.path().size(), c.vertices);
    EXPECT_EQ(polygon.holesCount(), 0);
}

// An empty array reads as a polygon without vertices, whereas null fails. Key paths begin with the
// array index: the element at index 2 lacks its latitude, giving "2 > latitude", and the bare 7 at
// index 1 is wrong as a whole, giving just "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonRead,
    ::testing::Values(
        PolygonCase{"[]", Failure::None, nullptr, 0},
        PolygonCase{R"([{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"latitude":2,"longitude":2}])",
                    Failure::None, nullptr, 3},
        PolygonCase{"null", Failure::UnexpectedType, nullptr},
        PolygonCase{R"({"latitude":1,"longitude":1})", Failure::UnexpectedType, nullptr},
        PolygonCase{R"([{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"longitude":2}])",
                    Failure::MissingNode, "2 > latitude"},
        PolygonCase{R"([{"latitude":1,"longitude":1}, 7])", Failure::UnexpectedType, "1"}));

TEST(PolygonWrite, WritesTheOuterPathInOrderWithoutHoles)
{
    QGeoPolygon polygon({QGeoCoordinate(1, 1, 5), QGeoCoordinate(1, 2, 5), QGeoCoordinate(2, 2, 5)});
    // The hole also has three vertices, so the size check alone could not tell it from the outer
    // path; the path comparison does.
    polygon.addHole({QGeoCoordinate(1.1, 1.5), QGeoCoordinate(1.2, 1.6), QGeoCoordinate(1.3, 1.5)});

    const QJsonValue json = json::toJson(polygon);
    ASSERT_TRUE(json.isArray());
    ASSERT_EQ(json.toArray().size(), 3);
    const QGeoPolygon back = FromJsonConverter<QGeoPolygon>::get(json);
    EXPECT_EQ(back.path(), polygon.path());
    EXPECT_EQ(back.holesCount(), 0);
}

TEST(ColorJson, WritesNameWithoutAlphaAndReadsNamesOrGivesAnInvalidColour)
{
    // Alpha 100 is not part of the written name, so the colour read back is opaque.
    const QColor translucent(0x12, 0xab, 0xef, 100);
    const QJsonValue written = json::toJson(translucent);
    EXPECT_EQ(written.toString().toStdString(), "#12abef");
    const QColor back = FromJsonConverter<QColor>::get(written);
    EXPECT_EQ(back.alpha(), 255);
    // rgb leaves the alpha out, so the two match despite 255 against 100.
    EXPECT_EQ(back.rgb(), translucent.rgb());

    EXPECT_EQ(FromJsonConverter<QColor>::get(QJsonValue(QStringLiteral("red"))), QColor(Qt::red));
    EXPECT_FALSE(FromJsonConverter<QColor>::get(QJsonValue(QStringLiteral("not a colour"))).isValid());
    // Neither a number nor null is a string, yet both give an invalid colour instead of a failure.
    EXPECT_FALSE(FromJsonConverter<QColor>::get(QJsonValue(42)).isValid());
    EXPECT_FALSE(FromJsonConverter<QColor>::get(QJsonValue(QJsonValue::Null)).isValid());
}

// One row of the zone table; vertices and color are compared only where no failure is expected.
struct ZoneCase
{
    const char* json;
    Failure failure;
    const char* keyPath;
    int vertices = 0;
    const char* color = nullptr;  // nullptr: an invalid colour
};

std::ostream& operator<<(std::ostream& os, const ZoneCase& c)
{
    return os << c.json;
}

class BlankZoneRead : public ::testing::TestWithParam<ZoneCase>
{
};

TEST_P(BlankZoneRead, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    if (c.failure != Failure::None) {
        jsoncases::expectReadFails<BlankZone>(c.json, c.failure, c.keyPath);
        return;
    }
    const BlankZone zone = FromJsonConverter<BlankZone>::get(jsoncases::parse(c.json));
    // Holds for the row with visible set to false as well, because that key is not read.
    EXPECT_TRUE(zone.visible());
    EXPECT_EQ(zone.area().path().size(), c.vertices);
    if (c.color != nullptr) {
        EXPECT_EQ(zone.color().name().toStdString(), c.color);
    } else {
        EXPECT_FALSE(zone.color().isValid());
    }
}

// Rows splice this three-vertex array into their own text through the joining of adjacent string
// literals.
#define AREA3 R"([{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"latitude":2,"longitude":2}])"

// A colour of 5 or null still reads, as an invalid colour, but a missing color key fails. Faults
// inside the area carry the whole path: the vertex at index 2 without latitude gives "area > 2 >
// latitude".
INSTANTIATE_TEST_SUITE_P(
    Cases, BlankZoneRead,
    ::testing::Values(
        ZoneCase{R"({"area":)" AREA3 R"(,"color":"#00ff00"})", Failure::None, nullptr, 3, "#00ff00"},
        ZoneCase{R"({"area":)" AREA3 R"(,"color":"#00ff00","visible":false})", Failure::None, nullptr, 3, "#00ff00"},
        ZoneCase{R"({"area":[],"color":5})", Failure::None, nullptr, 0, nullptr},
        ZoneCase{R"({"area":[],"color":null})", Failure::None, nullptr, 0, nullptr},
        ZoneCase{R"({"color":"#00ff00"})", Failure::MissingNode, "area"},
        ZoneCase{R"({"area":null,"color":"#00ff00"})", Failure::UnexpectedType, "area"},
        ZoneCase{R"({"area":[]})", Failure::MissingNode, "color"},
        ZoneCase{R"({"area":[{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"longitude":2}],"color":"red"})",
                 Failure::MissingNode, "area > 2 > latitude"},
        ZoneCase{R"("zone")", Failure::UnexpectedType, nullptr}));

TEST(BlankZoneWrite, WritesAreaAndColourOnly)
{
    // The altitudes are given as 0 rather than left out: a missing one would come back as 0
    // instead of NaN, and the path comparison would fail.
    BlankZone zone(QGeoPolygon({QGeoCoordinate(1, 1, 0), QGeoCoordinate(1, 2, 0), QGeoCoordinate(2, 2, 0)}),
                   QColor(255, 0, 0, 10));
    // Hidden before writing, so the visible zone read back shows that visibility is not carried
    // over.
    zone.setVisible(false);
    const QJsonObject object = json::toJson(zone).toObject();
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("area"), QStringLiteral("color")}));
    EXPECT_EQ(object.value(QStringLiteral("color")).toString().toStdString(), "#ff0000");

    const BlankZone back = FromJsonConverter<BlankZone>::get(object);
    EXPECT_EQ(back.area().path(), zone.area().path());
    EXPECT_TRUE(back.visible());
    EXPECT_EQ(back.color().alpha(), 255);
}

TEST(GeoZone, SetAltitudeChangesEveryOuterVertexOnly)
{
    // Each vertex has its own altitude, so the getter has to pick the first, 5, and the setter has
    // to overwrite all four.
    const QList<QGeoCoordinate> path{QGeoCoordinate(1, 1, 5), QGeoCoordinate(1, 2, 6), QGeoCoordinate(2, 2, 7),
                                     QGeoCoordinate(2, 1, 8)};
    QGeoPolygon polygon(path);
    const QList<QGeoCoordinate> hole{QGeoCoordinate(1.2, 1.2, 1), QGeoCoordinate(1.3, 1.3, 1), QGeoCoordinate(1.2, 1.4, 1)};
    polygon.addHole(hole);
    BlankZone zone(polygon, Qt::blue);
    EXPECT_DOUBLE_EQ(zone.altitude(), 5.0);

    zone.setAltitude(100);

    EXPECT_DOUBLE_EQ(zone.altitude(), 100.0);
    const QList<QGeoCoordinate> changed = zone.area().path();
    ASSERT_EQ(changed.size(), 4);
    for (int i = 0; i < changed.size(); ++i) {
        EXPECT_DOUBLE_EQ(changed[i].altitude(), 100.0);
        EXPECT_DOUBLE_EQ(changed[i].latitude(), path[i].latitude());
        EXPECT_DOUBLE_EQ(changed[i].longitude(), path[i].longitude());
    }
    ASSERT_EQ(zone.area().holesCount(), 1);
    // The comparison includes altitude, so the hole's vertices must still be at 1, not 100.
    EXPECT_EQ(zone.area().holePath(0), hole);
}

TEST(GeoZone, AltitudeOfAVertexWithoutAltitudeOrOfAnEmptyAreaIsNaN)
{
    BlankZone flat(QGeoPolygon({QGeoCoordinate(1, 1), QGeoCoordinate(1, 2), QGeoCoordinate(2, 2)}), Qt::red);
    EXPECT_TRUE(std::isnan(flat.altitude()));

    BlankZone empty(QGeoPolygon(), Qt::red);
    EXPECT_TRUE(std::isnan(empty.altitude()));
    // There is no vertex to take the 50, so the path stays empty and the altitude NaN.
    empty.setAltitude(50);
    EXPECT_TRUE(empty.area().path().isEmpty());
    EXPECT_TRUE(std::isnan(empty.altitude()));
}

TEST(GeoZone, MadeVisibleAndKeepsItsColour)
{
    BlankZone zone(QGeoPolygon(), QColor(Qt::green));
    EXPECT_TRUE(zone.visible());
    // Reading through the base reference makes the virtual call reach the colour held by
    // BlankZone, both before and after the change.
    const qel::geo::core::GeoZone& base = zone;
    EXPECT_EQ(base.color(), QColor(Qt::green));
    zone.setColor(Qt::yellow);
    EXPECT_EQ(base.color(), QColor(Qt::yellow));
}

} // namespace
