/*
 * Tests the texts of three enumerations and their JSON forms, alone and as keys of flag maps. An
 * object class has three texts: the key text used for JSON values, the database text used for map
 * keys, and the display text. Device unit types and confirmation marks use their key text for
 * storage as well. The enumerations also differ on bad input: an object class without an entry
 * throws when turned into text, while the other two answer with an empty or a fixed text. The
 * tests pin these differences, so a change to one holder should not be copied to another
 * unchecked.
 */
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/DeviceUnitType.h"
#include "core/tracks/DeviceUnitTypeVsJson.h"
#include "core/tracks/ObjectClass.h"
#include "core/tracks/ObjectClassVsJson.h"
#include "json/JsonConverter.h"
#include "qttypes/MetaEnum.h"
#include "testsupport/JsonCases.h"

#include <QJsonObject>

using jsoncases::Failure;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;

namespace {

// One object class with its three texts, which must not be mixed up: each is accepted by a
// different reader.
struct ClassCase
{
    ObjectClass::Value value;
    const char* key;
    const char* databaseText;
    const char* displayText;
};

std::ostream& operator<<(std::ostream& os, const ClassCase& c)
{
    // Lets a failing case print its key text.
    return os << c.key;
}

class ObjectClassTexts : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(ObjectClassTexts, DatabaseDisplayAndKeyTexts)
{
    const auto& c = GetParam();
    // Both text functions must give the database text, and fromString must lead back from it to
    // the same value.
    EXPECT_EQ(ObjectClass::toString(c.value).toStdString(), c.databaseText);
    EXPECT_EQ(ObjectClass::toQString(c.value).toStdString(), c.databaseText);
    EXPECT_EQ(ObjectClass::toDisplayString(c.value).toStdString(), c.displayText);
    EXPECT_EQ(ObjectClass::fromString(QString::fromLatin1(c.databaseText)), c.value);
    // The key text is read through Qt's meta-enumeration and not through fromString, which takes
    // database texts only.
    EXPECT_EQ(qt::metaEnumFromString<ObjectClass::Value>(QString::fromLatin1(c.key)), c.value);
    EXPECT_EQ(json::toJson(c.value).toString().toStdString(), c.key);
}

// PEOPLE_GROUP shows how the texts differ: the database text people_group keeps the underscore in
// lower case, and the display text has a space and one capital. A new class needs a row here and
// new sizes in the list test.
INSTANTIATE_TEST_SUITE_P(
    Classes, ObjectClassTexts,
    ::testing::Values(ClassCase{ObjectClass::DRONE, "DRONE", "drone", "Drone"},
                      ClassCase{ObjectClass::CAR, "CAR", "car", "Car"},
                      ClassCase{ObjectClass::TRUCK, "TRUCK", "truck", "Truck"},
                      ClassCase{ObjectClass::HUMAN, "HUMAN", "human", "Human"},
                      ClassCase{ObjectClass::TREE, "TREE", "tree", "Tree"},
                      ClassCase{ObjectClass::PEOPLE_GROUP, "PEOPLE_GROUP", "people_group", "People group"},
                      ClassCase{ObjectClass::MOTORCYCLE, "MOTORCYCLE", "motorcycle", "Motorcycle"},
                      ClassCase{ObjectClass::JET_SKI, "JET_SKI", "jet_ski", "Jet ski"},
                      ClassCase{ObjectClass::BOAT, "BOAT", "boat", "Boat"},
                      ClassCase{ObjectClass::SHIP, "SHIP", "ship", "Ship"},
                      ClassCase{ObjectClass::FALSE_ALARM, "FALSE_ALARM", "false_alarm", "False alarm"},
                      ClassCase{ObjectClass::UNDEFINED, "UNDEFINED", "undefined", "Undefined"}));

TEST(ObjectClass, RejectsKeyTextsAndValuesWithoutEntry)
{
    // Nothing is trimmed, changed in case or read as a number: the key text, the display text, a
    // trailing space and the digits of CAR's value are all refused.
    for (const char* text : {"CAR", "Car", "car ", "101", ""})
        EXPECT_THROW(ObjectClass::fromString(QString::fromLatin1(text)), exception::InvalidValue) << text;
    // A value without an enumerator throws in both directions of output, instead of giving an
    // empty text.
    const auto unknown = static_cast<ObjectClass::Value>(150);
    EXPECT_THROW(ObjectClass::toString(unknown), exception::InvalidValue);
    EXPECT_THROW(ObjectClass::toDisplayString(unknown), exception::InvalidValue);
}

TEST(ObjectClass, ListEndsWithFalseAlarmOrUndefined)
{
    const auto without = ObjectClass::list(false);
    // Stops the test on a wrong size, as front and back must not be called on an empty list.
    ASSERT_EQ(without.size(), 11u);
    EXPECT_EQ(without.front(), ObjectClass::DRONE);
    EXPECT_EQ(without.at(9), ObjectClass::SHIP);
    EXPECT_EQ(without.back(), ObjectClass::FALSE_ALARM);
    // The list is in ascending order of the enumerators' values, so FALSE_ALARM, at 200, comes
    // after the classes numbered from 101.
    EXPECT_TRUE(std::is_sorted(without.begin(), without.end()));

    // Passing true lengthens the list by one, with UNDEFINED at the end.
    const auto with = ObjectClass::list(true);
    ASSERT_EQ(with.size(), 12u);
    EXPECT_EQ(with.back(), ObjectClass::UNDEFINED);
}

TEST(ConfirmationMark, KeyTextIsTheDatabaseText)
{
    EXPECT_EQ(ConfirmationMark::toString(ConfirmationMark::REJECTED).toStdString(), "REJECTED");
    EXPECT_EQ(ConfirmationMark::toQString(ConfirmationMark::CONFIRMED).toStdString(), "CONFIRMED");
    EXPECT_EQ(ConfirmationMark::fromString(QStringLiteral("UNPROCESSED")), ConfirmationMark::UNPROCESSED);
    // Matching is case-sensitive and refuses digits. The exception is StringParseFailed, unlike
    // the InvalidValue thrown for object classes.
    EXPECT_THROW(ConfirmationMark::fromString(QStringLiteral("rejected")), exception::StringParseFailed<QString>);
    EXPECT_THROW(ConfirmationMark::fromString(QStringLiteral("1")), exception::StringParseFailed<QString>);

    EXPECT_EQ(ConfirmationMark::toDisplayString(ConfirmationMark::UNPROCESSED).toStdString(), "Unprocessed");
    EXPECT_EQ(ConfirmationMark::toDisplayString(ConfirmationMark::CONFIRMED).toStdString(), "Confirmed");
    EXPECT_EQ(ConfirmationMark::toDisplayString(ConfirmationMark::REJECTED).toStdString(), "Rejected");

    // A value without an enumerator does not throw here: the key text is empty and the display
    // text is a fixed one.
    const auto seven = static_cast<ConfirmationMark::Value>(7);
    EXPECT_TRUE(ConfirmationMark::toQString(seven).isEmpty());
    EXPECT_EQ(ConfirmationMark::toDisplayString(seven).toStdString(), "Invalid value");
}

TEST(DeviceUnitType, KeyAndDisplayTexts)
{
    // UNDEFINED has a key text but shares its display text with the unknown value 9, so a display
    // text cannot be turned back into a value.
    const std::vector<std::tuple<DeviceUnitType::Value, const char*, const char*>> table{
        {DeviceUnitType::RADAR, "RADAR", "Radar"},
        {DeviceUnitType::CAMERA, "CAMERA", "Camera"},
        {DeviceUnitType::COMBINER, "COMBINER", "Combiner"},
        {DeviceUnitType::REMOTE_CLASSIFIER, "REMOTE_CLASSIFIER", "Remote Classifier"},
        {DeviceUnitType::OPERATOR, "OPERATOR", "Operator"},
        {DeviceUnitType::UNDEFINED, "UNDEFINED", "Invalid value"},
        {static_cast<DeviceUnitType::Value>(9), "", "Invalid value"},
    };
    for (const auto& [value, key, display] : table) {
        EXPECT_EQ(DeviceUnitType::toQString(value).toStdString(), key);
        EXPECT_EQ(DeviceUnitType::toDisplayString(value).toStdString(), display);
        // The unknown value has no key text, so there is nothing to read back for it.
        if (*key != '\0') {
            EXPECT_EQ(DeviceUnitType::fromString(QString::fromLatin1(key)), value);
        }
    }
    EXPECT_THROW(DeviceUnitType::fromString(QStringLiteral("radar")), exception::StringParseFailed<QString>);
}

TEST(DeviceUnitType, FindAndNoAnyCheck)
{
    const std::map<DeviceUnitType::Value, bool> radarOff{{DeviceUnitType::RADAR, false}};
    // The pair holds whether the unit type is in the map and then its flag. A missing type gives
    // false twice, so the first part is needed to tell it from one that is switched off.
    EXPECT_EQ(DeviceUnitType::find(radarOff, DeviceUnitType::RADAR), std::make_pair(true, false));
    EXPECT_EQ(DeviceUnitType::find(radarOff, DeviceUnitType::CAMERA), std::make_pair(false, false));
    const std::map<DeviceUnitType::Value, bool> cameraOn{{DeviceUnitType::RADAR, false}, {DeviceUnitType::CAMERA, true}};
    EXPECT_EQ(DeviceUnitType::find(cameraOn, DeviceUnitType::CAMERA), std::make_pair(true, true));

    // True when no flag is set, which includes the empty map; a single set flag is enough to make
    // it false.
    EXPECT_TRUE(DeviceUnitType::noAnyCheck({}));
    EXPECT_TRUE(DeviceUnitType::noAnyCheck(radarOff));
    EXPECT_FALSE(DeviceUnitType::noAnyCheck(cameraOn));
}

TEST(EnumerationJson, ReadsKeyTextOrAnEnumeratorsNumberAndWritesKeyText)
{
    using Read = FromJsonConverter<ObjectClass::Value>;
    EXPECT_EQ(Read::get(jsoncases::parse(R"("CAR")")), ObjectClass::CAR);
    // A number is accepted when an enumerator has that value, as 101 is CAR.
    EXPECT_EQ(Read::get(jsoncases::parse("101")), ObjectClass::CAR);
    // A number no enumerator has would be stored and answered as an empty key text.
    jsoncases::expectReadFails<ObjectClass::Value>("7.9", Failure::UnexpectedValue, nullptr);
    jsoncases::expectReadFails<ObjectClass::Value>("7", Failure::UnexpectedValue, nullptr);
    jsoncases::expectReadFails<ConfirmationMark::Value>("7", Failure::UnexpectedValue, nullptr);
    // Writing does not throw for such a value but gives an empty text, which is why reading has to
    // refuse the number.
    EXPECT_TRUE(json::toJson(static_cast<ObjectClass::Value>(7)).toString().isEmpty());
    // The database text is no key text: as a JSON value it fails, although the flag maps below
    // take it as a key.
    jsoncases::expectReadFails<ObjectClass::Value>(R"("car")", Failure::StringParseFailed, nullptr);
    jsoncases::expectReadFails<ObjectClass::Value>("true", Failure::UnexpectedType, nullptr);
    jsoncases::expectReadFails<DeviceUnitType::Value>("null", Failure::UnexpectedType, nullptr);
    EXPECT_EQ(FromJsonConverter<DeviceUnitType::Value>::get(jsoncases::parse(R"("OPERATOR")")), DeviceUnitType::OPERATOR);
    EXPECT_EQ(json::toJson(ConfirmationMark::CONFIRMED).toString().toStdString(), "CONFIRMED");
}

// Flag maps: object class members by database text, unit types by key text.
struct FlagMapCase
{
    const char* json;
    Failure failure;
    // Keyed by plain numbers so that one structure serves both enumerations; left empty where a
    // failure is expected.
    std::map<int, bool> flags;
};

std::ostream& operator<<(std::ostream& os, const FlagMapCase& c)
{
    // The JSON text itself identifies a failing case.
    return os << c.json;
}

template <class Value>
std::map<int, bool> asInts(const std::map<Value, bool>& flags)
{
    std::map<int, bool> result;
    // Different enumerators have different numbers, so no entry overwrites another.
    for (const auto& [value, flag] : flags)
        result[static_cast<int>(value)] = flag;
    return result;
}

class ObjectClassFlagMap : public ::testing::TestWithParam<FlagMapCase>
{
};

TEST_P(ObjectClassFlagMap, ReadsDatabaseTextKeys)
{
    using Map = std::map<ObjectClass::Value, bool>;
    const auto& c = GetParam();
    // For a failing case only the kind of failure is checked, and the empty flags are not
    // compared.
    if (c.failure != Failure::None) {
        jsoncases::expectReadFails<Map>(c.json, c.failure, nullptr);
        return;
    }
    EXPECT_EQ(asInts(FromJsonConverter<Map>::get(jsoncases::parse(c.json))), c.flags);
}

// Only a JSON true sets a flag: the number 1, the text "true" and null are all read as false
// without an error. The member stays in the map all the same, so boat with 1 gives 108 with false.
// An unknown key fails the whole map, and so does an array around the object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectClassFlagMap,
    ::testing::Values(FlagMapCase{R"({"car": true, "boat": 1})", Failure::None, {{101, true}, {108, false}}},
                      FlagMapCase{R"({"false_alarm": false, "tree": "true", "ship": null})", Failure::None,
                                  {{200, false}, {104, false}, {109, false}}},
                      FlagMapCase{"{}", Failure::None, {}},
                      FlagMapCase{R"({"CAR": true})", Failure::InvalidValue, {}},
                      FlagMapCase{R"([{"car": true}])", Failure::UnexpectedType, {}}));

class DeviceUnitTypeFlagMap : public ::testing::TestWithParam<FlagMapCase>
{
};

TEST_P(DeviceUnitTypeFlagMap, ReadsKeyTextKeys)
{
    using Map = std::map<DeviceUnitType::Value, bool>;
    const auto& c = GetParam();
    // The same steps as for object classes, but the keys here are key texts such as RADAR.
    if (c.failure != Failure::None) {
        jsoncases::expectReadFails<Map>(c.json, c.failure, nullptr);
        return;
    }
    EXPECT_EQ(asInts(FromJsonConverter<Map>::get(jsoncases::parse(c.json))), c.flags);
}

// Again 1 is read as false: CAMERA gives the number 1 with false, and OPERATOR 4 with true. The
// lower-case key fails as StringParseFailed, not as InvalidValue as for object classes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceUnitTypeFlagMap,
    ::testing::Values(FlagMapCase{R"({"RADAR": true})", Failure::None, {{0, true}}},
                      FlagMapCase{R"({"CAMERA": 1, "OPERATOR": true})", Failure::None, {{1, false}, {4, true}}},
                      FlagMapCase{R"({"radar": true})", Failure::StringParseFailed, {}},
                      FlagMapCase{"true", Failure::UnexpectedType, {}}));

TEST(FlagMapJson, WritesDatabaseTextsForClassesAndKeyTextsForUnitTypes)
{
    const std::map<ObjectClass::Value, bool> classes{{ObjectClass::PEOPLE_GROUP, true}, {ObjectClass::CAR, false}};
    // The car member comes first although it was listed second, because the order of insertion is
    // not kept.
    EXPECT_EQ(jsoncases::compact(json::toJson(classes)), R"({"car":false,"people_group":true})");
    // The key is the database text, and 150 has none, so the whole map fails; the same kind of
    // value written alone gives an empty text.
    EXPECT_THROW(json::toJson(std::map<ObjectClass::Value, bool>{{static_cast<ObjectClass::Value>(150), true}}),
                 exception::InvalidValue);

    const std::map<DeviceUnitType::Value, bool> units{{DeviceUnitType::REMOTE_CLASSIFIER, true}};
    // Unit types are written by key text, with its underscore, and not by the display text.
    EXPECT_EQ(jsoncases::compact(json::toJson(units)), R"({"REMOTE_CLASSIFIER":true})");
}

} // namespace
