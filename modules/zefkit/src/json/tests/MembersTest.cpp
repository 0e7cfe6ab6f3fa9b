/*
 * Checks how single members are read from a QJsonObject: required, optional, with a fallback and
 * with a date format, and how errors name the place where they arose. Small builder templates turn
 * JSON text, a key and the expected result into a ReadCase, and one parameterised test runs the
 * cases of each suite. The plain tests after them call converters directly, look at the full
 * diagnostic text of an exception, and check the objects built by json::toDataObject.
 */
#include "json/JsonObject.h"

#include "CaseSupport.h"
#include "TestTypes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace json_test;

namespace {

using F = Failure;

// toObject() gives an empty object for another kind of value, so the text of a case needs an
// object at its top.
QJsonObject object(const char* text)
{
    return js(text).toObject();
}

// Builds a case that must succeed. The lambda captures the object, key and expected value by
// value, because the case is run long after this function has returned. It hands back the text
// from mismatch, and the empty Expected goes with a read that does not throw.
template <class T>
ReadCase member(std::string name, const char* json, const char* key, T expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name), [o, k, expected] { return mismatch<T>(json::fromObject<T>(o, k), expected); },
                    Expected{}};
}

// Builds a case that must fail. The value read is thrown away and an empty string returned, since
// the case is decided by the exception and how it compares with expected.
template <class T>
ReadCase memberFails(std::string name, const char* json, const char* key, Expected expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name),
                    [o, k] {
                        json::fromObject<T>(o, k);
                        return std::string();
                    },
                    expected};
}

// Fallback and expected value are separate, so one case can show the fallback coming through and
// another the member winning over it.
template <class T>
ReadCase withDefault(std::string name, const char* json, const char* key, T fallback, T expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name),
                    [o, k, fallback, expected] {
                        return mismatch<T>(json::fromObjectWithDefault<T>(o, k, fallback), expected);
                    },
                    Expected{}};
}

// For members that are there but unusable: the fallback must not hide the error.
template <class T>
ReadCase withDefaultFails(std::string name, const char* json, const char* key, T fallback, Expected expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name),
                    [o, k, fallback] {
                        json::fromObjectWithDefault<T>(o, k, fallback);
                        return std::string();
                    },
                    expected};
}

template <class T>
ReadCase withFormat(std::string name, const char* json, const char* key, Qt::DateFormat format, T expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name),
                    [o, k, format, expected] {
                        return mismatch<T>(json::fromObjectWithFormat<T, Qt::DateFormat>(o, k, format), expected);
                    },
                    Expected{}};
}

template <class T>
ReadCase withFormatFails(std::string name, const char* json, const char* key, Qt::DateFormat format,
                         Expected expected)
{
    const QJsonObject o = object(json);
    const QString k = QString::fromUtf8(key);
    return ReadCase{std::move(name),
                    [o, k, format] {
                        json::fromObjectWithFormat<T, Qt::DateFormat>(o, k, format);
                        return std::string();
                    },
                    expected};
}

class MemberReaders : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(MemberReaders, GiveTheMemberOrFailWithTheKeyPath)
{
    runReadCase(GetParam());
}

// The JSON text compared with this has no zone, so the UTC here states that such text is read as
// UTC, with its 123 ms kept.
const QDateTime withMs(QDate(2024, 5, 1), QTime(10, 20, 30, 123), Qt::UTC);

// Null and absent differ for a required member: null is there with the wrong type and gives
// UnexpectedType, absent gives MissingNode. Fractions are cut, so 8080.7 reads as 8080, but 1e12
// does not fit a 32-bit int and fails with the value printed as 1e+12. List positions count from
// zero, so the null in [1,null] is reported at v > 1. Enumeration keys are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Required, MemberReaders,
    ::testing::Values(
        member<QString>("Present", "{\"name\":\"x\"}", "name", QStringLiteral("x")),
        memberFails<QString>("Null", "{\"name\":null}", "name",
                             {F::UnexpectedType, "name", "Expected QJsonValue::String, got QJsonValue::Null"}),
        memberFails<QString>("Absent", "{\"other\":1}", "name", {F::MissingNode, "name"}),
        member<int>("Truncated", "{\"port\":8080.7}", "port", 8080),
        memberFails<int>("WrongType", "{\"port\":\"80\"}", "port",
                         {F::UnexpectedType, "port", "Expected QJsonValue::Double, got QJsonValue::String"}),
        memberFails<int>("OutOfRange", "{\"port\":1e12}", "port", {F::UnexpectedValue, "port", nullptr, "1e+12"}),
        member<std::vector<int>>("Vector", "{\"v\":[1,2]}", "v", std::vector<int>{1, 2}),
        memberFails<std::vector<int>>("VectorElement", "{\"v\":[1,null]}", "v", {F::UnexpectedType, "v > 1"}),
        member<QDateTime>("DateTimeIso", "{\"t\":\"2024-05-01T10:20:30\"}", "t",
                          QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC)),
        memberFails<QDate>("DateBad", "{\"d\":\"bad\"}", "d", {F::UnexpectedValue, "d", nullptr, "bad"}),
        member<AlarmLevel::Value>("Enumeration", "{\"level\":\"MEDIUM\"}", "level", AlarmLevel::MEDIUM),
        memberFails<AlarmLevel::Value>("EnumerationBadKey", "{\"level\":\"medium\"}", "level",
                                       {F::StringParseFailed, "level", nullptr, "medium"})),
    caseName);

// Absent and null both give an empty optional, but a wrong type, -1 for an unsigned number or a
// record lacking a member still fails. The path e > port shows that the record is there and
// incomplete, so it is not taken for an absent e.
INSTANTIATE_TEST_SUITE_P(
    Optional, MemberReaders,
    ::testing::Values(
        member<std::optional<unsigned int>>("Absent", "{}", "v", std::optional<unsigned int>()),
        member<std::optional<unsigned int>>("Null", "{\"v\":null}", "v", std::optional<unsigned int>()),
        member<std::optional<unsigned int>>("Present", "{\"v\":5}", "v", std::optional<unsigned int>(5u)),
        member<std::optional<std::string>>("PresentText", "{\"v\":true}", "v", std::optional<std::string>("true")),
        memberFails<std::optional<unsigned int>>("WrongType", "{\"v\":\"x\"}", "v", {F::UnexpectedType, "v"}),
        memberFails<std::optional<unsigned int>>("Negative", "{\"v\":-1}", "v",
                                                 {F::UnexpectedValue, "v", nullptr, "-1"}),
        memberFails<std::optional<Endpoint>>("RecordMissingMember", "{\"e\":{\"host\":\"h\"}}", "e",
                                             {F::MissingNode, "e > port"})),
    caseName);

// Null counts as absent and gives the fallback. An empty list is a value of its own, so [] gives
// an empty vector and not the fallback {9}. A member of the wrong kind or out of range fails even
// though a fallback is at hand.
INSTANTIATE_TEST_SUITE_P(
    Default, MemberReaders,
    ::testing::Values(
        withDefault<QString>("Absent", "{}", "v", QStringLiteral("def"), QStringLiteral("def")),
        withDefault<QString>("Null", "{\"v\":null}", "v", QStringLiteral("def"), QStringLiteral("def")),
        withDefault<QString>("Present", "{\"v\":\"x\"}", "v", QStringLiteral("def"), QStringLiteral("x")),
        withDefaultFails<QString>("WrongType", "{\"v\":5}", "v", QStringLiteral("def"),
                                  {F::UnexpectedType, "v", "Expected QJsonValue::String, got QJsonValue::Double"}),
        withDefault<std::vector<int>>("AbsentList", "{}", "v", std::vector<int>{9}, std::vector<int>{9}),
        withDefault<std::vector<int>>("PresentList", "{\"v\":[]}", "v", std::vector<int>{9}, std::vector<int>{}),
        withDefault<unsigned int>("Unsigned", "{\"v\":7}", "v", 1u, 7u),
        withDefaultFails<unsigned int>("UnsignedNegative", "{\"v\":-7}", "v", 1u,
                                       {F::UnexpectedValue, "v", nullptr, "-7"}),
        withDefault<Endpoint>("Record", "{}", "http", Endpoint{"h", 1}, Endpoint{"h", 1}),
        withDefaultFails<Endpoint>("RecordWrongType", "{\"http\":[]}", "http", Endpoint{},
                                   {F::UnexpectedType, "http", "Expected QJsonValue::Object, got QJsonValue::Array"})),
    caseName);

// Empty text reads as an invalid QDateTime without an error, while text that does not parse in the
// given format fails and is carried in the error. Null and absent fail as they do for required
// members. 1 May 2024 is a date, but not in ISO form, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Format, MemberReaders,
    ::testing::Values(
        withFormat<QDateTime>("WithMilliseconds", "{\"t\":\"2024-05-01T10:20:30.123\"}", "t", Qt::ISODateWithMs, withMs),
        withFormat<QDateTime>("Empty", "{\"t\":\"\"}", "t", Qt::ISODateWithMs, QDateTime()),
        withFormat<QDate>("Date", "{\"d\":\"2024-05-01\"}", "d", Qt::ISODate, QDate(2024, 5, 1)),
        withFormatFails<QDateTime>("Null", "{\"t\":null}", "t", Qt::ISODateWithMs,
                                   {F::UnexpectedType, "t", "Expected QJsonValue::String, got QJsonValue::Null"}),
        withFormatFails<QDateTime>("Absent", "{}", "t", Qt::ISODateWithMs, {F::MissingNode, "t"}),
        withFormatFails<QDateTime>("Unparsable", "{\"t\":\"yesterday\"}", "t", Qt::ISODateWithMs,
                                   {F::UnexpectedValue, "t", nullptr, "yesterday"}),
        withFormatFails<QDate>("DateInTextForm", "{\"d\":\"1 May 2024\"}", "d", Qt::ISODate,
                               {F::UnexpectedValue, "d", nullptr, "1 May 2024"})),
    caseName);

// Key paths through records, lists and members.
INSTANTIATE_TEST_SUITE_P(
    KeyPaths, MemberReaders,
    ::testing::Values(
        memberFails<std::vector<Source>>("PortOfFirstSource",
                                         "{\"sources\":[{\"device_id\":\"a\",\"http\":{\"host\":\"h\"}}]}", "sources",
                                         {F::MissingNode, "sources > 0 > http > port"}),
        memberFails<std::vector<Source>>(
            "DeviceIdOfThirdSource",
            "{\"sources\":[{\"device_id\":\"a\",\"http\":{\"host\":\"h\",\"port\":1}},"
            "{\"device_id\":\"b\",\"http\":{\"host\":\"h\",\"port\":2}},{\"http\":{\"host\":\"h\",\"port\":3}}]}",
            "sources", {F::MissingNode, "sources > 2 > device_id"}),
        memberFails<std::vector<Source>>("WrongPortType",
                                         "{\"sources\":[{\"device_id\":\"a\",\"http\":{\"host\":\"h\",\"port\":\"x\"}}]}",
                                         "sources", {F::UnexpectedType, "sources > 0 > http > port"}),
        member<std::vector<Source>>("AllGood", "{\"sources\":[{\"device_id\":\"a\",\"http\":{\"host\":\"h\",\"port\":1}}]}",
                                    "sources", std::vector<Source>{Source{"a", Endpoint{"h", 1}}}),
        memberFails<Endpoint>("PortAtTop", "{\"e\":{\"host\":\"h\"}}", "e", {F::MissingNode, "e > port"}),
        memberFails<Confirmation>("UniqueOfTrackId", "{\"c\":{\"track_id\":{\"source\":1}}}", "c",
                                  {F::MissingNode, "c > track_id > unique"})),
    caseName);

// Calls the converter without a member reader around it, so no outer key is put in front: the path
// is port, where reading through member e gives e > port.
TEST(MemberKeyPath, MissingPortAtTheTopLevelIsThePortAlone)
{
    const Outcome outcome = capture([] { FromJsonConverter<Endpoint>::get(js("{\"host\":\"h\"}")); });
    expectOutcome(outcome, {F::MissingNode, "port"});
}

TEST(MemberKeyPath, TrackIdLackingUnique)
{
    const Outcome outcome = capture([] { FromJsonConverter<Confirmation>::get(js("{\"track_id\":{\"source\":1}}")); });
    expectOutcome(outcome, {F::MissingNode, "track_id > unique"});
}

// The kind is checked before a member is looked up, so there is no key to report at this level.
TEST(MemberKeyPath, RecordGivenAnotherKind)
{
    const Outcome outcome = capture([] { FromJsonConverter<Endpoint>::get(js("[]")); });
    expectOutcome(outcome, {F::UnexpectedType, nullptr, "Expected QJsonValue::Object, got QJsonValue::Array"});
}

// Fragile's converter throws a plain std::runtime_error. It must reach the caller as that type,
// and the reader with a fallback must not answer with the fallback instead.
TEST(MemberKeyPath, ErrorWithoutBoostDetailsPassesUnchanged)
{
    EXPECT_THROW(json::fromObject<Fragile>(object("{\"f\":1}"), QStringLiteral("f")), std::runtime_error);
    EXPECT_THROW(json::fromObjectWithDefault<Fragile>(object("{\"f\":1}"), QStringLiteral("f"), Fragile{}),
                 std::runtime_error);
}

// The diagnostic text of a missing member: location in the member reader,
// dynamic type, then the key path line.
TEST(MemberWhat, MissingMemberShowsLocationTypeAndKeyPath)
{
    const QJsonObject sources = object(
        "{\"sources\":[{\"device_id\":\"a\",\"http\":{\"host\":\"h\",\"port\":1}},"
        "{\"device_id\":\"b\",\"http\":{\"host\":\"h\",\"port\":2}},{\"http\":{\"host\":\"h\",\"port\":3}}]}");
    try {
        json::fromObject<std::vector<Source>>(sources, QStringLiteral("sources"));
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        const std::string firstLine = text.substr(0, text.find('\n'));
        EXPECT_NE(firstLine.find("json/FromJson.h("), std::string::npos) << text;
        // The location must be that of the innermost read: T is QString because device_id is what
        // is missing, although the call above asks for a vector of Source. The text follows GCC's
        // way of writing function signatures.
        EXPECT_NE(firstLine.find("): Throw in function T json::fromObject(const QJsonObject&, const QString&) "
                                 "[with T = QString]"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nDynamic exception type: boost::wrapexcept<exception::json::MissingNode>\n"),
                  std::string::npos)
            << text;
        // The line breaks on both sides pin the whole line, so a path with further keys before or
        // after would not match.
        EXPECT_NE(text.find("\n[exception::json::jsonKey_*] = sources > 2 > device_id\n"), std::string::npos) << text;
    }
}

TEST(DataObject, TypeAndDateTimeToTheSecond)
{
    // The 456 ms are there to be dropped: the expected text stops at the seconds and ends with Z
    // for UTC.
    const QDateTime time(QDate(2024, 5, 1), QTime(10, 20, 30, 456), Qt::UTC);
    EXPECT_EQ(json::toDataObject(QStringLiteral("broadcast/playing"), time),
              object("{\"type\":\"broadcast/playing\",\"data\":\"2024-05-01T10:20:30Z\"}"));
}

TEST(DataObject, InvalidDateTimeIsEmptyText)
{
    // A default-constructed QDateTime is invalid; data stays in the object as empty text rather
    // than being left out.
    EXPECT_EQ(json::toDataObject(QStringLiteral("broadcast/stopped"), QDateTime()),
              object("{\"type\":\"broadcast/stopped\",\"data\":\"\"}"));
}

TEST(DataObject, EnumerationAloneIsItsKeyText)
{
    EXPECT_EQ(json::toDataObject(PlayerState::PLAYING), object("{\"data\":\"PLAYING\"}"));
    // 3 matches no enumerator and gives empty text. The cast is well defined: with enumerators 0
    // to 2 and no fixed underlying type, Value can hold 0 to 3.
    EXPECT_EQ(json::toDataObject(static_cast<PlayerState::Value>(3)), object("{\"data\":\"\"}"));
}

}  // namespace
