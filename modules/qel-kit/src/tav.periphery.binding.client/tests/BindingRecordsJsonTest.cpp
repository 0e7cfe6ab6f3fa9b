/*
 * Checks the JSON forms of the binding records from tables of cases. One table holds texts that
 * must read as a given value, many of them also written back exactly; another holds texts that
 * must fail with a given exception and key path. The enumeration keys have a table of their own,
 * because there the text carried by the exception is checked as well. The last tests cover
 * SourcePin::Type and the meta-enums on which the key texts depend.
 */
#include "tav.periphery.binding.client/PinVsJson.h"
#include "tav.periphery.binding.client/SourcePinVsJson.h"

#include "testsupport/RecordCases.h"

#include "json/JsonConverter.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace binding_records_json_test {

using namespace tav::periphery::binding::core;
using jsoncases::Failure;
using jsoncases::golden;
using jsoncases::malformed;
using jsoncases::MalformedCase;
using jsoncases::readsAs;
using jsoncases::RecordCase;

// Filled by position: name, sourceId, type, pin. The first two are both strings, so swapping those
// fields in SourcePin would still compile and show up only as failing cases.
const SourcePin door{"door", "src-1", SourcePin::Relay, Pin{Pin::Thermocouple, 3}};
// Keys stand in alphabetical order because QJsonObject keeps them sorted, whatever order the
// converter lists them in.
constexpr const char* doorJson =
    R"({"name":"door","pin":{"index":3,"type":"Thermocouple"},"source_id":"src-1","type":"Relay"})";
// Also serves as the second element of the LoadReply case, so a change of any default alters both
// cases.
constexpr const char* defaultSourcePinJson =
    R"({"name":"","pin":{"index":0,"type":"DigitalInput"},"source_id":"","type":"Relay"})";

// The fixture has no state; it ties the test body to the table instantiated for it.
class BindingRecordJson : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(BindingRecordJson, WritesAndReadsTheExactForm)
{
    jsoncases::runRecordCase(GetParam());
}

// The golden rows give the exact written form, while the readsAs rows hold texts that the
// converters would not write themselves, such as an index of 2.9. The index rows follow truncation
// and then the low 32 bits: 4294967298 is 2^32 + 2 and reads as 2, and -2.5 becomes -2 and reads
// as 4294967294. The largest index, 4294967295, survives both ways because a double holds every
// 32-bit integer exactly.
INSTANTIATE_TEST_SUITE_P(
    Records, BindingRecordJson,
    ::testing::Values(
        golden("DefaultPin", Pin{}, R"({"index":0,"type":"DigitalInput"})"),
        golden("PinDigitalIO", Pin{Pin::DigitalIO, 1}, R"({"index":1,"type":"DigitalIO"})"),
        golden("PinAnalogInput", Pin{Pin::AnalogInput, 2}, R"({"index":2,"type":"AnalogInput"})"),
        golden("PinAnalogIO", Pin{Pin::AnalogIO, 7}, R"({"index":7,"type":"AnalogIO"})"),
        golden("PinResistanceTemperatureDetector", Pin{Pin::ResistanceTemperatureDetector, 4},
               R"({"index":4,"type":"ResistanceTemperatureDetector"})"),
        golden("PinThermocouple", Pin{Pin::Thermocouple, 5}, R"({"index":5,"type":"Thermocouple"})"),
        golden("LargestIndex", Pin{Pin::AnalogIO, 4294967295u}, R"({"index":4294967295,"type":"AnalogIO"})"),
        readsAs("IndexTruncated", R"({"type":"AnalogIO","index":2.9})", Pin{Pin::AnalogIO, 2}),
        readsAs("IndexMinusOneIsTheLargest", R"({"type":"AnalogIO","index":-1})", Pin{Pin::AnalogIO, 4294967295u}),
        readsAs("IndexNegativeFractionTruncatedFirst", R"({"type":"AnalogIO","index":-2.5})",
                Pin{Pin::AnalogIO, 4294967294u}),
        readsAs("IndexKeepsTheLow32Bits", R"({"type":"AnalogIO","index":4294967298})", Pin{Pin::AnalogIO, 2}),
        golden("SourcePin", door, doorJson),
        golden("DefaultSourcePin", SourcePin{}, defaultSourcePinJson),
        readsAs("SourcePinOfNothing", "{}", SourcePin{}),
        readsAs("SourcePinOfNulls", R"({"name":null,"source_id":null,"type":null,"pin":null})", SourcePin{}),
        readsAs("SourcePinTextsFromNumberAndBool", R"({"name":true,"source_id":12})",
                SourcePin{"true", "12", SourcePin::Relay, Pin{}}),
        readsAs("SourcePinIgnoresUnknownKeys", R"({"name":"door","enabled":false})",
                SourcePin{"door", "", SourcePin::Relay, Pin{}}),
        golden("SourcePinIdentifier", SourcePinIdentifier{"door"}, R"({"name":"door"})"),
        readsAs("SourcePinIdentifierOfNothing", "{}", SourcePinIdentifier{}),
        golden("DefaultSourcePinToUpdate", SourcePinToUpdate{},
               R"({"new_source_pin":{"name":"","pin":{"index":0,"type":"DigitalInput"},"source_id":"","type":"Relay"},)"
               R"("old_name":""})"),
        golden("SourcePinToUpdate", SourcePinToUpdate{"gate", door},
               std::string(R"({"new_source_pin":)") + doorJson + R"(,"old_name":"gate"})"),
        readsAs("OldNameFromNumber", R"({"old_name":7})", SourcePinToUpdate{"7", SourcePin{}}),
        readsAs("NewSourcePinNull", R"({"old_name":"a","new_source_pin":null})", SourcePinToUpdate{"a", SourcePin{}}),
        golden("LoadReply", std::vector<SourcePin>{door, SourcePin{}},
               std::string("[") + doorJson + "," + defaultSourcePinJson + "]"),
        golden("EmptyLoadReply", std::vector<SourcePin>{}, "[]")),
    jsoncases::rowName<RecordCase>);

// Separate from the fixture above because its parameter is another type, MalformedCase.
class BindingRecordMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(BindingRecordMalformed, FailsWithTypeAndKeyPath)
{
    jsoncases::runMalformedCase(GetParam());
}

// Each row names the expected failure and the path of keys leading to it, outermost first. The
// path is nullopt where the top value itself has the wrong kind, as no key has been entered yet.
// Array elements appear by their index from 0: in [{},{"name":[]}] the first element reads as a
// default binding and the second fails, giving "1 > name". Where a text is given last, the message
// is checked too. PinTypeRelay has an index of 2.9, which is readable, so the kind alone is at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BindingRecordMalformed,
    ::testing::Values(
        malformed<SourcePin>("PinWithoutIndex", R"({"pin":{"type":"AnalogInput"}})", Failure::MissingNode,
                             "pin > index"),
        malformed<SourcePin>("PinNotObject", R"({"pin":"AnalogIO"})", Failure::UnexpectedType, "pin",
                             "Expected QJsonValue::Object, got QJsonValue::String"),
        malformed<SourcePin>("SourcePinTypeInLowerCase", R"({"type":"relay"})", Failure::StringParseFailed, "type"),
        malformed<SourcePin>("SourcePinTypeNumber", R"({"type":0})", Failure::StringParseFailed, "type"),
        malformed<SourcePin>("PinTypeOfAnotherEnumeration", R"({"pin":{"type":"Relay","index":1}})",
                             Failure::StringParseFailed, "pin > type"),
        malformed<SourcePin>("NameArray", R"({"name":[]})", Failure::UnexpectedType, "name"),
        malformed<SourcePin>("SourceIdObject", R"({"source_id":{}})", Failure::UnexpectedType, "source_id"),
        malformed<SourcePin>("SourcePinNotObject", "[]", Failure::UnexpectedType, std::nullopt,
                             "Expected QJsonValue::Object, got QJsonValue::Array"),
        malformed<Pin>("PinTypeRelay", R"({"type":"Relay","index":2.9})", Failure::StringParseFailed, "type"),
        malformed<Pin>("PinWithoutType", R"({"index":0})", Failure::MissingNode, "type"),
        malformed<Pin>("PinTypeNull", R"({"type":null,"index":0})", Failure::StringParseFailed, "type"),
        malformed<Pin>("IndexText", R"({"type":"AnalogIO","index":"2"})", Failure::UnexpectedType, "index",
                       "Expected QJsonValue::Double, got QJsonValue::String"),
        malformed<Pin>("IndexNull", R"({"type":"AnalogIO","index":null})", Failure::UnexpectedType, "index"),
        malformed<Pin>("IndexBeyond64Bits", R"({"type":"AnalogIO","index":1e300})", Failure::UnexpectedValue, "index"),
        malformed<Pin>("PinOfANumber", "3", Failure::UnexpectedType, std::nullopt),
        malformed<SourcePinToUpdate>("NewPinTypeUnknown", R"({"new_source_pin":{"pin":{"type":"Analog","index":1}}})",
                                     Failure::StringParseFailed, "new_source_pin > pin > type"),
        malformed<SourcePinToUpdate>("OldNameArray", R"({"old_name":[]})", Failure::UnexpectedType, "old_name"),
        malformed<SourcePinIdentifier>("IdentifierNameObject", R"({"name":{}})", Failure::UnexpectedType, "name"),
        malformed<std::vector<SourcePin>>("LoadReplyElementNameArray", R"([{},{"name":[]}])", Failure::UnexpectedType,
                                          "1 > name"),
        malformed<std::vector<SourcePin>>("LoadReplySecondPinWithoutIndex",
                                          R"([{"pin":{"type":"DigitalIO","index":0}},{"pin":{"type":"DigitalIO"}}])",
                                          Failure::MissingNode, "1 > pin > index"),
        malformed<std::vector<SourcePin>>("LoadReplyNotArray", "{}", Failure::UnexpectedType, std::nullopt,
                                          "Expected QJsonValue::Array, got QJsonValue::Object")),
    jsoncases::rowName<MalformedCase>);

// Enumeration keys: the meta-enum's key texts exactly, nothing else.
struct TypeCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and, by
    // GoogleTest's rules, made of letters, digits or underscores.
    const char* name;
    // A complete JSON value, so a string needs its own quotes inside the raw literal.
    const char* json;
    // Empty when the text must be refused; this decides which half of the test runs.
    std::optional<Pin::Type> type;
    const char* carriedText;  // what a refusal carries
};

// Lets GoogleTest print the JSON text of a failing case instead of the raw bytes of the struct. It
// is found through the namespace of TypeCase, so the two must stay together.
std::ostream& operator<<(std::ostream& os, const TypeCase& c)
{
    return os << c.json;
}

class PinTypeJson : public ::testing::TestWithParam<TypeCase>
{
};

// A case with a type is checked in both directions, and one without must throw and carry its text.
TEST_P(PinTypeJson, ReadsExactKeysOnly)
{
    const TypeCase& c = GetParam();
    const QJsonValue value = jsoncases::parse(c.json);
    // Returning here keeps carriedText, which is null in these rows, from being compared below.
    if (c.type) {
        EXPECT_EQ(FromJsonConverter<Pin::Type>::get(value), *c.type);
        EXPECT_EQ(ToJsonConverter<Pin::Type>::convert(*c.type), value);
        return;
    }
    // A try block is used rather than EXPECT_THROW because the caught exception is needed for its
    // details. An exception of another type leaves the test body and is reported by GoogleTest as
    // a failure.
    try {
        (void)FromJsonConverter<Pin::Type>::get(value);
        // Reached when no exception came; without it a wrongly accepted text would pass unnoticed.
        ADD_FAILURE() << c.json << " was read";
    } catch (const exception::StringParseFailed<QString>& error) {
        // Boost gives a null pointer when the exception carries no such detail, so the next check
        // has to stop the test before the pointer is used.
        const QString* text = boost::get_error_info<exception::StringValue>(error);
        ASSERT_NE(text, nullptr);
        // Values that are not strings carry empty text, because the converter reads them through
        // toString(); the string "3" carries 3.
        EXPECT_EQ(text->toStdString(), c.carriedText);
    }
}

// The first six rows cover each key of Pin::Type, so a new key needs a row here. The others come
// close to a key but must be refused: 3 is the number of AnalogIO, and a changed case, a leading
// blank or a scope in front also breaks the match.
INSTANTIATE_TEST_SUITE_P(
    Keys, PinTypeJson,
    ::testing::Values(TypeCase{"DigitalInput", R"("DigitalInput")", Pin::DigitalInput, nullptr},
                      TypeCase{"DigitalIO", R"("DigitalIO")", Pin::DigitalIO, nullptr},
                      TypeCase{"AnalogInput", R"("AnalogInput")", Pin::AnalogInput, nullptr},
                      TypeCase{"AnalogIO", R"("AnalogIO")", Pin::AnalogIO, nullptr},
                      TypeCase{"ResistanceTemperatureDetector", R"("ResistanceTemperatureDetector")",
                               Pin::ResistanceTemperatureDetector, nullptr},
                      TypeCase{"Thermocouple", R"("Thermocouple")", Pin::Thermocouple, nullptr},
                      TypeCase{"NumberOfAKey", "3", std::nullopt, ""},
                      TypeCase{"NumberZero", "0", std::nullopt, ""},
                      TypeCase{"LowerCase", R"("analogio")", std::nullopt, "analogio"},
                      TypeCase{"UpperCase", R"("ANALOGIO")", std::nullopt, "ANALOGIO"},
                      TypeCase{"Blank", R"(" AnalogIO")", std::nullopt, " AnalogIO"},
                      TypeCase{"Qualified", R"("Pin::AnalogIO")", std::nullopt, "Pin::AnalogIO"},
                      TypeCase{"NumberAsText", R"("3")", std::nullopt, "3"},
                      TypeCase{"Bool", "true", std::nullopt, ""},
                      TypeCase{"Empty", R"("")", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Plain checks are enough for an enumeration with one key; the refusals mirror those in the table
// for Pin::Type.
TEST(SourcePinTypeJson, RelayIsTheOnlyKey)
{
    EXPECT_EQ(FromJsonConverter<SourcePin::Type>::get(QJsonValue("Relay")), SourcePin::Relay);
    EXPECT_EQ(ToJsonConverter<SourcePin::Type>::convert(SourcePin::Relay), QJsonValue("Relay"));
    // Relay has the value 0, yet the number is not accepted in place of the key.
    EXPECT_THROW(FromJsonConverter<SourcePin::Type>::get(QJsonValue(0)), exception::StringParseFailed<QString>);
    EXPECT_THROW(FromJsonConverter<SourcePin::Type>::get(QJsonValue("RELAY")), exception::StringParseFailed<QString>);
    // A key of Pin::Type must not pass here, although both enumerations are called Type.
    EXPECT_THROW(FromJsonConverter<SourcePin::Type>::get(QJsonValue("DigitalInput")),
                 exception::StringParseFailed<QString>);
}

// The converters look up key texts through these meta-enums, so a lost Q_ENUM or a renamed key
// would change the JSON form.
TEST(BindingGadgets, CarryTheirMetaEnumsNamedType)
{
    const QMetaObject& pin = Pin::staticMetaObject;
    // Asserted rather than expected, since enumerator(0) below needs an entry to exist.
    ASSERT_EQ(pin.enumeratorCount(), 1);
    const QMetaEnum pinType = pin.enumerator(0);
    EXPECT_STREQ(pinType.name(), "Type");
    // Adding a kind of pin changes this count and has to be matched here.
    EXPECT_EQ(pinType.keyCount(), 6);
    // Ties the key to its number as well, so inserting a kind ahead of it and renumbering would be
    // noticed.
    EXPECT_EQ(pinType.keyToValue("ResistanceTemperatureDetector"), 4);

    const QMetaObject& sourcePin = SourcePin::staticMetaObject;
    ASSERT_EQ(sourcePin.enumeratorCount(), 1);
    const QMetaEnum sourcePinType = sourcePin.enumerator(0);
    EXPECT_STREQ(sourcePinType.name(), "Type");
    EXPECT_EQ(sourcePinType.keyCount(), 1);
    // keyToValue gives -1 for an unknown key, so 0 shows that the key was really found.
    EXPECT_EQ(sourcePinType.keyToValue("Relay"), 0);
}

} // namespace binding_records_json_test
