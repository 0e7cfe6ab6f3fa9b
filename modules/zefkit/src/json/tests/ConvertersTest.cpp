/*
 * Checks the JSON readers and writers behind FromJsonConverter and ToJsonConverter, mostly through
 * tables of parameterized tests. A table row pairs a name with a closure that has the converted
 * type built in, so rows for unrelated types fit one parameter type and one test body. Reader rows
 * end either in a value compared with the expected one or in a described failure, including the
 * key path gathered on the way out of nested containers. Date-times get a table of their own that
 * runs under a non-UTC local zone. Writer tables, round trips and compile-time checks on the type
 * traits complete the set.
 */
#include "json/JsonConverter.h"

#include "CaseSupport.h"
#include "TestTypes.h"
#include "testsupport/LocalTimeZone.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QSet>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace json_test;

namespace {

using F = Failure;

// Builds a row for an input that must be read. T is fixed inside the closure, which is what lets
// rows for QString, int or std::vector share one table. The closure holds copies of input and
// expected because it runs long after this call has returned.
template <class T>
ReadCase reads(std::string name, QJsonValue input, T expected)
{
    // The empty Expected stands for "no failure"; the comparison result travels out as the text
    // that mismatch returns.
    return ReadCase{std::move(name),
                    [input, expected] { return mismatch<T>(FromJsonConverter<T>::get(input), expected); },
                    Expected{}};
}

// Builds a row for an input that must make the reader throw. T appears in no parameter, so the
// caller has to spell it out.
template <class T>
ReadCase fails(std::string name, QJsonValue input, Expected expected)
{
    // Expected is filled by position: the kind of failure, the key path, the message, then the
    // text of the offending value. Scalar rows pass nullptr for the path, since a value read on
    // its own has no key or index above it.
    return ReadCase{std::move(name),
                    [input] {
                        // The value is dropped on purpose; what counts here is the exception that
                        // leaves the closure.
                        FromJsonConverter<T>::get(input);
                        // Reached only when the reader did not throw. It also gives the closure
                        // the same return type as the one built by reads, so both fit the same
                        // field of ReadCase.
                        return std::string();
                    },
                    expected};
}

// JSON text has no literal for NaN or the infinities, so these inputs are built from a double
// instead of being parsed. They still count as numbers: the int rows expect UnexpectedValue for
// them, not UnexpectedType.
const QJsonValue nan(std::numeric_limits<double>::quiet_NaN());
const QJsonValue infinity(std::numeric_limits<double>::infinity());

// Shared by the numeric rows and by the container rows with a bad element. The message is the same
// in both; a container adds its index to the key path and leaves the message alone.
const char* const expectedDoubleGotString = "Expected QJsonValue::Double, got QJsonValue::String";

// Carries no state. It exists so that several instantiations, each with its own prefix, can feed
// the same test body.
class ScalarReaders : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ScalarReaders, GiveTheValueOrFail)
{
    runReadCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    QStringAndStdString, ScalarReaders,
    ::testing::Values(
        reads<QString>("QStringText", js("\"a\""), QStringLiteral("a")),
        fails<QString>("QStringNull", js("null"),
                       {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Null"}),
        fails<QString>("QStringNumber", js("5"),
                       {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Double"}),
        fails<QString>("QStringUndefined", QJsonValue(QJsonValue::Undefined),
                       {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Undefined"}),
        reads<std::string>("StdStringTrue", js("true"), std::string("true")),
        reads<std::string>("StdStringWhole", js("42"), std::string("42")),
        reads<std::string>("StdStringFraction", js("2.5"), std::string("2.5")),
        reads<std::string>("StdStringText", js("\"x y\""), std::string("x y")),
        reads<std::string>("StdStringUtf8", js("\"d\\u00e9\""), std::string("d\xC3\xA9")),
        fails<std::string>(
            "StdStringArray", js("[]"),
            {F::UnexpectedType, nullptr,
             "Expected QJsonValue::Bool|QJsonValue::Double|QJsonValue::String, got QJsonValue::Array"}),
        fails<std::string>(
            "StdStringNull", js("null"),
            {F::UnexpectedType, nullptr,
             "Expected QJsonValue::Bool|QJsonValue::Double|QJsonValue::String, got QJsonValue::Null"})),
    caseName);

// A number is not simply compared with zero: 2 and -1 give true, but 0.5 and 1e10, though not
// zero, give false, and so does NaN. None of these numbers is an error. The text "true" is one,
// since strings are not converted.
INSTANTIATE_TEST_SUITE_P(
    Bool, ScalarReaders,
    ::testing::Values(reads<bool>("True", js("true"), true), reads<bool>("False", js("false"), false),
                      reads<bool>("One", js("1"), true), reads<bool>("Two", js("2"), true),
                      reads<bool>("MinusOne", js("-1"), true), reads<bool>("Zero", js("0"), false),
                      reads<bool>("Half", js("0.5"), false), reads<bool>("BeyondInt", js("1e10"), false),
                      reads<bool>("NaN", nan, false),
                      fails<bool>("String", js("\"true\""),
                                  {F::UnexpectedType, nullptr,
                                   "Expected QJsonValue::Bool|QJsonValue::Double, got QJsonValue::String"}),
                      fails<bool>("Null", js("null"),
                                  {F::UnexpectedType, nullptr,
                                   "Expected QJsonValue::Bool|QJsonValue::Double, got QJsonValue::Null"})),
    caseName);

// The range is checked after the fraction is cut off. 2147483647.5 becomes 2147483647 and still
// fits an int, while 2147483648 fails; likewise -0.5 becomes 0 for an unsigned int, while -1
// fails. A long long is read from a string and refuses a JSON number, because a double holds whole
// numbers exactly only up to 2^53. The whole string must be a number in range: "12a", "1.5" and
// the empty string are rejected.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ScalarReaders,
    ::testing::Values(
        reads<int>("IntTruncates", js("3.9"), 3), reads<int>("IntTruncatesTowardZero", js("-3.9"), -3),
        reads<int>("IntMax", js("2147483647"), std::numeric_limits<int>::max()),
        reads<int>("IntMaxWithFraction", js("2147483647.5"), std::numeric_limits<int>::max()),
        reads<int>("IntMin", js("-2147483648"), std::numeric_limits<int>::min()),
        reads<int>("IntMinWithFraction", js("-2147483648.9"), std::numeric_limits<int>::min()),
        fails<int>("IntAboveMax", js("2147483648"), {F::UnexpectedValue, nullptr, nullptr, "2147483648"}),
        fails<int>("IntBelowMin", js("-2147483649"), {F::UnexpectedValue, nullptr, nullptr, "-2147483649"}),
        fails<int>("IntHuge", js("1e300"), {F::UnexpectedValue, nullptr, nullptr, "1e+300"}),
        fails<int>("IntNaN", nan, {F::UnexpectedValue, nullptr, nullptr, "nan"}),
        fails<int>("IntInfinity", infinity, {F::UnexpectedValue, nullptr, nullptr, "inf"}),
        fails<int>("IntFromString", js("\"3\""), {F::UnexpectedType, nullptr, expectedDoubleGotString}),
        fails<int>("IntFromNull", js("null"),
                   {F::UnexpectedType, nullptr, "Expected QJsonValue::Double, got QJsonValue::Null"}),
        reads<unsigned int>("UnsignedTruncates", js("3.9"), 3u),
        reads<unsigned int>("UnsignedSmallNegativeFraction", js("-0.5"), 0u),
        reads<unsigned int>("UnsignedMax", js("4294967295"), std::numeric_limits<unsigned int>::max()),
        fails<unsigned int>("UnsignedAboveMax", js("4294967296"),
                            {F::UnexpectedValue, nullptr, nullptr, "4294967296"}),
        fails<unsigned int>("UnsignedNegative", js("-1"), {F::UnexpectedValue, nullptr, nullptr, "-1"}),
        fails<unsigned int>("UnsignedNaN", nan, {F::UnexpectedValue, nullptr, nullptr, "nan"}),
        fails<unsigned int>("UnsignedFromString", js("\"3\""), {F::UnexpectedType, nullptr, expectedDoubleGotString}),
        reads<double>("Double", js("2.5"), 2.5), reads<double>("DoubleLarge", js("-1e300"), -1e300),
        fails<double>("DoubleFromString", js("\"2.5\""), {F::UnexpectedType, nullptr, expectedDoubleGotString}),
        reads<long long>("BigIntText", js("\"123\""), 123LL),
        reads<long long>("BigIntNegative", js("\"-5\""), -5LL),
        reads<long long>("BigIntMax", js("\"9223372036854775807\""), std::numeric_limits<long long>::max()),
        reads<long long>("BigIntMin", js("\"-9223372036854775808\""), std::numeric_limits<long long>::min()),
        fails<long long>("BigIntBeyondRange", js("\"9223372036854775808\""),
                         {F::UnexpectedValue, nullptr, nullptr, "9223372036854775808"}),
        fails<long long>("BigIntLetters", js("\"12a\""), {F::UnexpectedValue, nullptr, nullptr, "12a"}),
        fails<long long>("BigIntFraction", js("\"1.5\""), {F::UnexpectedValue, nullptr, nullptr, "1.5"}),
        fails<long long>("BigIntEmpty", js("\"\""), {F::UnexpectedValue, nullptr, nullptr, ""}),
        fails<long long>("BigIntFromNumber", js("123"),
                         {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Double"})),
    caseName);

// Base64 decoding skips characters outside its alphabet: "YW*J j" loses the asterisk and the
// space, leaving "YWJj", which is "abc". An empty string is a legal way to say "no date" and gives
// an invalid QDate or QDateTime without an error, whereas a non-empty text that does not parse,
// such as one with month 13, fails with UnexpectedValue.
INSTANTIATE_TEST_SUITE_P(
    BytesAndJson, ScalarReaders,
    ::testing::Values(
        reads<QByteArray>("Base64", js("\"YWJj\""), QByteArray("abc")),
        reads<QByteArray>("Base64SkipsForeignCharacters", js("\"YW*J j\""), QByteArray("abc")),
        reads<QByteArray>("Base64Empty", js("\"\""), QByteArray()),
        fails<QByteArray>("Base64FromNumber", js("5"),
                          {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Double"}),
        reads<QJsonObject>("Object", js("{\"a\":1}"), QJsonObject{{"a", 1}}),
        fails<QJsonObject>("ObjectFromArray", js("[]"),
                           {F::UnexpectedType, nullptr, "Expected QJsonValue::Object, got QJsonValue::Array"}),
        reads<QJsonArray>("Array", js("[1]"), QJsonArray{1}),
        fails<QJsonArray>("ArrayFromObject", js("{}"),
                          {F::UnexpectedType, nullptr, "Expected QJsonValue::Array, got QJsonValue::Object"}),
        reads<QDate>("Date", js("\"2024-05-01\""), QDate(2024, 5, 1)),
        reads<QDate>("DateEmpty", js("\"\""), QDate()),
        fails<QDate>("DateOtherForm", js("\"01.05.2024\""), {F::UnexpectedValue, nullptr, nullptr, "01.05.2024"}),
        fails<QDate>("DateFromNumber", js("5"),
                     {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Double"}),
        reads<QDateTime>("DateTime", js("\"2024-05-01T10:20:30\""),
                         QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC)),
        reads<QDateTime>("DateTimeEmpty", js("\"\""), QDateTime()),
        fails<QDateTime>("DateTimeBad", js("\"2024-13-01T10:20:30\""),
                         {F::UnexpectedValue, nullptr, nullptr, "2024-13-01T10:20:30"})),
    caseName);

// The shared date-time reader, in a local zone other than UTC: a text without an offset holds
// UTC fields, one with an offset the same instant; the result is always a UTC date-time.
struct DateTimeCase
{
    // Becomes part of the gtest name, so it must be unique within the table and consist of ASCII
    // letters, digits and underscores.
    const char* name;
    // Converted with fromLatin1, so keep it to plain ASCII. A failing case also expects exactly
    // this text as the reported value.
    const char* text;
    // Handed to the reader as its second argument; the rows use both ISODate and ISODateWithMs.
    Qt::DateFormat format;
    QDateTime expected;  // invalid: the text must fail with UnexpectedValue
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// DateTimeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DateTimeCase& c, std::ostream* os)
{
    *os << c.name;
}

// gtest creates a fresh fixture for each case, so m_zone is constructed before the body runs and
// destroyed after it. A zone away from UTC is what gives the cases their force: a reader that took
// 12:00:00 as local winter time would answer 17:00 UTC, an error that would stay hidden on a
// machine running in UTC.
class DateTimeReader : public ::testing::TestWithParam<DateTimeCase>
{
protected:
    // Five hours behind UTC in winter; skips 02:00-03:00 on 2026-03-08 and repeats 01:00-02:00 on 2026-11-01.
    const testsupport::LocalTimeZone m_zone{"America/New_York"};
};

// The validity of c.expected chooses the branch: an invalid date-time means the text must be
// refused, a valid one is the value to be read.
TEST_P(DateTimeReader, ReadsUtcWhateverTheLocalZone)
{
    // A reference is enough, as gtest keeps the parameter alive for the whole test.
    const auto& c = GetParam();
    const QJsonValue value(QString::fromLatin1(c.text));
    if (!c.expected.isValid()) {
        // The call is wrapped in a lambda so that capture can run it and hand the outcome to
        // expectOutcome. The complete input text, not just the faulty part, is expected as the
        // offending value.
        expectOutcome(capture([&] { FromJsonConverterWithFormat<QDateTime, Qt::DateFormat>::get(value, c.format); }),
                      Expected{F::UnexpectedValue, nullptr, nullptr, c.text});
        // Without this return the reader would run again below, outside capture, and its exception
        // would end the test.
        return;
    }
    const QDateTime read = FromJsonConverterWithFormat<QDateTime, Qt::DateFormat>::get(value, c.format);
    // QDateTime equality compares instants, so a local 07:00 in New York would equal 12:00 UTC
    // here. The three checks that follow are therefore needed to prove that the result is
    // expressed in UTC and shows the UTC date and time.
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(read.timeSpec(), Qt::UTC);
    EXPECT_EQ(read.date(), c.expected.date());
    EXPECT_EQ(read.time(), c.expected.time());
}

// Seconds and milliseconds default to zero, which keeps the table rows short.
QDateTime utc(int year, int month, int day, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), Qt::UTC);
}

// An offset is subtracted to reach UTC: 12:00+02:00 gives 10:00, and 01:00+02:00 on 1 March gives
// 23:00 on 28 February. The rows for 02:30 on 8 March and 01:30 on 1 November use clock times that
// the local zone skips or has twice; a reader that passed through local time could shift them. A
// fraction of a second is kept even under Qt::ISODate, and a damaged offset such as "+2x:00" must
// fail instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Texts, DateTimeReader,
    ::testing::Values(
        DateTimeCase{"NoOffset", "2026-03-01T12:00:00", Qt::ISODate, utc(2026, 3, 1, 12, 0)},
        DateTimeCase{"Z", "2026-03-01T12:00:00Z", Qt::ISODate, utc(2026, 3, 1, 12, 0)},
        DateTimeCase{"PlusTwoHours", "2026-03-01T12:00:00+02:00", Qt::ISODate, utc(2026, 3, 1, 10, 0)},
        DateTimeCase{"MinusFiveHours", "2026-03-01T12:00:00-05:00", Qt::ISODate, utc(2026, 3, 1, 17, 0)},
        DateTimeCase{"OffsetAcrossMidnight", "2026-03-01T01:00:00+02:00", Qt::ISODate, utc(2026, 2, 28, 23, 0)},
        DateTimeCase{"MillisecondsNoOffset", "2026-03-01T12:00:00.123", Qt::ISODateWithMs,
                     utc(2026, 3, 1, 12, 0, 0, 123)},
        DateTimeCase{"MillisecondsZ", "2026-03-01T12:00:00.123Z", Qt::ISODateWithMs, utc(2026, 3, 1, 12, 0, 0, 123)},
        DateTimeCase{"MillisecondsWithOffset", "2026-03-01T12:00:00.123+02:00", Qt::ISODateWithMs,
                     utc(2026, 3, 1, 10, 0, 0, 123)},
        DateTimeCase{"MillisecondsInIsoDate", "2026-03-01T12:00:00.500", Qt::ISODate, utc(2026, 3, 1, 12, 0, 0, 500)},
        DateTimeCase{"InLocalDaylightSavingGap", "2026-03-08T02:30:00.000", Qt::ISODateWithMs,
                     utc(2026, 3, 8, 2, 30)},
        DateTimeCase{"InLocalDaylightSavingGapToTheSecond", "2026-03-08T02:30:00", Qt::ISODate, utc(2026, 3, 8, 2, 30)},
        DateTimeCase{"InLocalRepeatedHour", "2026-11-01T01:30:00", Qt::ISODate, utc(2026, 11, 1, 1, 30)},
        DateTimeCase{"SummerNoOffset", "2026-07-01T12:00:00", Qt::ISODate, utc(2026, 7, 1, 12, 0)},
        DateTimeCase{"DateOnlyIsMidnight", "2026-03-01", Qt::ISODate, utc(2026, 3, 1, 0, 0)},
        DateTimeCase{"NotADate", "yesterday", Qt::ISODate, QDateTime()},
        DateTimeCase{"BadMonth", "2026-13-01T12:00:00", Qt::ISODate, QDateTime()},
        DateTimeCase{"BadHour", "2026-03-01T25:00:00", Qt::ISODateWithMs, QDateTime()},
        DateTimeCase{"BadOffset", "2026-03-01T12:00:00+2x:00", Qt::ISODate, QDateTime()},
        DateTimeCase{"BadDateOnly", "2026-02-30", Qt::ISODate, QDateTime()},
        DateTimeCase{"OtherForm", "01.03.2026 12:00", Qt::ISODateWithMs, QDateTime()}),
    [](const ::testing::TestParamInfo<DateTimeCase>& info) { return std::string(info.param.name); });

// Keys are matched with regard to case, and an unknown key fails with StringParseFailed while an
// unknown number fails with UnexpectedValue. The number has to be checked before it is narrowed:
// 4294967298 is 2^32 + 2, and cut to 32 bits it would become 2 and pass as Code::SECOND. The type
// message names String alone, although numbers are read too.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, ScalarReaders,
    ::testing::Values(
        reads<AlarmLevel::Value>("KeyText", js("\"HIGH\""), AlarmLevel::HIGH),
        reads<AlarmLevel::Value>("Number", js("2"), AlarmLevel::HIGH),
        // A number is read only when an enumerator has it: a fraction or a number between the enumerators would
        // be stored and later answered as an empty key text.
        fails<AlarmLevel::Value>("Fraction", js("2.5"), {F::UnexpectedValue, nullptr, nullptr, "2.5"}),
        reads<AlarmLevel::Value>("WholeAsFraction", js("3.0"), AlarmLevel::CRITICAL),
        fails<AlarmLevel::Value>("LowerCase", js("\"high\""), {F::StringParseFailed, nullptr, nullptr, "high"}),
        fails<AlarmLevel::Value>("Bool", js("true"),
                                 {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Bool"}),
        fails<AlarmLevel::Value>("Null", js("null"),
                                 {F::UnexpectedType, nullptr, "Expected QJsonValue::String, got QJsonValue::Null"}),
        fails<AlarmLevel::Value>("BeyondTheEnumerators", js("4"), {F::UnexpectedValue, nullptr, nullptr, "4"}),
        fails<AlarmLevel::Value>("Negative", js("-1"), {F::UnexpectedValue, nullptr, nullptr, "-1"}),
        fails<AlarmLevel::Value>("NaN", nan, {F::UnexpectedValue, nullptr, nullptr, "nan"}),
        fails<AlarmLevel::Value>("Infinity", infinity, {F::UnexpectedValue, nullptr, nullptr, "inf"}),
        fails<ObjectClass::Value>("NumberWithoutEnumerator", js("7"), {F::UnexpectedValue, nullptr, nullptr, "7"}),
        fails<ObjectClass::Value>("NumberBetweenEnumerators", js("150"), {F::UnexpectedValue, nullptr, nullptr, "150"}),
        reads<ObjectClass::Value>("EnumeratorWithGapsBefore", js("105"), ObjectClass::PEOPLE_GROUP),
        reads<ObjectClass::Value>("TopOfTheType", js("255"), ObjectClass::UNDEFINED),
        reads<ObjectClass::Value>("KeyWithUnderscore", js("\"PEOPLE_GROUP\""), ObjectClass::PEOPLE_GROUP),
        fails<ObjectClass::Value>("AboveTheType", js("256"), {F::UnexpectedValue, nullptr, nullptr, "256"}),
        reads<Code::Value>("FixedTypeEnumerator", js("2"), Code::SECOND),
        fails<Code::Value>("FixedTypeOtherInt", js("7"), {F::UnexpectedValue, nullptr, nullptr, "7"}),
        fails<Code::Value>("FixedTypeNegative", js("-5"), {F::UnexpectedValue, nullptr, nullptr, "-5"}),
        fails<Code::Value>("FixedTypeBeyondInt", js("2147483648"),
                           {F::UnexpectedValue, nullptr, nullptr, "2147483648"}),
        fails<Code::Value>("FixedTypeEnumeratorPlus2To32", js("4294967298"),
                           {F::UnexpectedValue, nullptr, nullptr, "4294967298"}),
        reads<Switch::Value>("ScopedKey", js("\"ON\""), Switch::Value::ON),
        reads<Switch::Value>("ScopedNumber", js("1"), Switch::Value::ON),
        fails<Switch::Value>("ScopedOtherNumber", js("255"), {F::UnexpectedValue, nullptr, nullptr, "255"}),
        fails<Switch::Value>("ScopedBeyondType", js("256"), {F::UnexpectedValue, nullptr, nullptr, "256"})),
    caseName);

// Kept apart from ScalarReaders so that container cases can be filtered by suite name. The
// parameter type is the same, so reads and fails serve both.
class ContainerReaders : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ContainerReaders, GiveTheContainerOrFailWithTheIndex)
{
    runReadCase(GetParam());
}

using StringMap = std::unordered_map<std::string, std::string>;
using Query = std::multimap<std::string, std::string>;

// Gives 0.0 to 15.0, the counterpart of numbers(16). As the values all differ, an element that is
// lost or out of place shows up in the comparison.
std::array<double, 16> sixteen()
{
    std::array<double, 16> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<double>(i);
    }
    return values;
}

// Builds the array 0, 1, ..., count - 1, with the string "x" in place of the number at index
// stringAt. The default of -1 matches no index and so leaves the array purely numeric.
QJsonValue numbers(int count, int stringAt = -1)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        // numbers(16, 3) puts the string at index 3, which is why the matching row expects the key
        // path "3".
        array.append(i == stringAt ? QJsonValue(QStringLiteral("x")) : QJsonValue(i));
    }
    return array;
}

// The key path is put together from the outside in, one step for each level. In [[1],[2,"x"]] the
// string sits at index 1 of the inner array, which is itself at index 1, giving "1 > 1"; record
// members join in the same way, as in "a > 2 > b". Null is not taken for an empty array. Sequences
// keep the order of the input, but a QSet merges equal elements, so the result may be smaller than
// the array.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ContainerReaders,
    ::testing::Values(
        reads<std::vector<int>>("VectorEmpty", js("[]"), std::vector<int>{}),
        reads<std::vector<int>>("VectorInOrder", js("[3,1,2]"), std::vector<int>{3, 1, 2}),
        fails<std::vector<int>>("VectorBadElement", js("[1,\"a\"]"), {F::UnexpectedType, "1", expectedDoubleGotString}),
        fails<std::vector<int>>("VectorOutOfRangeElement", js("[1,1e10]"), {F::UnexpectedValue, "1", nullptr, "1e+10"}),
        fails<std::vector<int>>("VectorFromNull", js("null"),
                                {F::UnexpectedType, nullptr, "Expected QJsonValue::Array, got QJsonValue::Null"}),
        fails<std::vector<int>>("VectorFromObject", js("{}"),
                                {F::UnexpectedType, nullptr, "Expected QJsonValue::Array, got QJsonValue::Object"}),
        reads<QList<QString>>("QList", js("[\"b\",\"a\"]"), QList<QString>{"b", "a"}),
        reads<QSet<QString>>("QSetDropsDuplicates", js("[\"a\",\"a\",\"b\"]"), QSet<QString>{"a", "b"}),
        reads<std::vector<std::string>>("StdStrings", js("[true,5,\"x\"]"),
                                        std::vector<std::string>{"true", "5", "x"}),
        reads<std::vector<AlarmLevel::Value>>("Enumerations", js("[\"HIGH\",0]"),
                                              std::vector<AlarmLevel::Value>{AlarmLevel::HIGH, AlarmLevel::NONE}),
        fails<std::vector<AlarmLevel::Value>>("EnumerationBadKey", js("[\"HIGH\",\"high\"]"),
                                              {F::StringParseFailed, "1", nullptr, "high"}),
        fails<std::vector<std::vector<int>>>("NestedIndices", js("[[1],[2,\"x\"]]"),
                                             {F::UnexpectedType, "1 > 1", expectedDoubleGotString}),
        reads<std::vector<QDate>>("DatesWithNull", js("[\"2024-05-01\",\"\"]"),
                                  std::vector<QDate>{QDate(2024, 5, 1), QDate()}),
        fails<std::vector<QDate>>("DateInOtherForm", js("[\"01.05.2024\"]"),
                                  {F::UnexpectedValue, "0", nullptr, "01.05.2024"}),
        reads<std::vector<Inner>>("Records", js("[{\"b\":1},{\"b\":2}]"), std::vector<Inner>{{1}, {2}}),
        fails<Outer>("RecordMemberOfElement", js("{\"a\":[{\"b\":1},{\"b\":2},{\"b\":\"x\"}]}"),
                     {F::UnexpectedType, "a > 2 > b", expectedDoubleGotString}),
        fails<std::vector<Inner>>("RecordMissingMember", js("[{\"b\":1},{}]"), {F::MissingNode, "1 > b"})),
    caseName);

// An unordered_map travels as an array of first/second objects, and the first entry for a key
// wins: "k" stays "1" although "2" follows. A multimap travels as a JSON object instead, and its
// errors give the position of the entry, not its key: in {"a":1,"z":{}} the bad "z" is reported as
// "1". A number where a pair is expected counts as an object without members, hence MissingNode
// for "first". A fixed array must have exactly its own length, and a wrong length is reported as
// UnexpectedType.
INSTANTIATE_TEST_SUITE_P(
    PairsArraysMaps, ContainerReaders,
    ::testing::Values(
        reads<std::pair<QString, int>>("Pair", js("{\"first\":\"a\",\"second\":1}"), std::pair<QString, int>("a", 1)),
        fails<std::pair<QString, int>>("PairFromNumber", js("5"), {F::MissingNode, "first"}),
        fails<std::pair<QString, int>>("PairWithoutSecond", js("{\"first\":\"a\"}"), {F::MissingNode, "second"}),
        reads<StringMap>("HashMapKeepsFirstOfAKey",
                         js("[{\"first\":\"k\",\"second\":\"1\"},{\"first\":\"k\",\"second\":\"2\"},"
                            "{\"first\":\"m\",\"second\":3}]"),
                         StringMap{{"k", "1"}, {"m", "3"}}),
        fails<StringMap>("HashMapElementNotAnObject", js("[5]"), {F::MissingNode, "0 > first"}),
        fails<StringMap>("HashMapBadFirst", js("[{\"first\":\"a\",\"second\":\"b\"},{\"first\":[],\"second\":\"x\"}]"),
                         {F::UnexpectedType, "1 > first"}),
        fails<StringMap>("HashMapFromObject", js("{}"),
                         {F::UnexpectedType, nullptr, "Expected QJsonValue::Array, got QJsonValue::Object"}),
        reads<std::array<double, 2>>("FixedArray", js("[1,2.5]"), std::array<double, 2>{1.0, 2.5}),
        reads<std::array<double, 16>>("FixedArraySixteen", numbers(16), sixteen()),
        fails<std::array<double, 16>>("FixedArrayTooShort", numbers(15),
                                      {F::UnexpectedType, nullptr, "Array size mismatch, expected=16, actual=15"}),
        fails<std::array<double, 16>>("FixedArrayTooLong", numbers(17),
                                      {F::UnexpectedType, nullptr, "Array size mismatch, expected=16, actual=17"}),
        fails<std::array<double, 16>>("FixedArrayBadElement", numbers(16, 3),
                                      {F::UnexpectedType, "3", expectedDoubleGotString}),
        fails<std::array<double, 2>>("FixedArrayFromNull", js("null"),
                                     {F::UnexpectedType, nullptr, "Expected QJsonValue::Array, got QJsonValue::Null"}),
        reads<Query>("MultimapInKeyOrder", js("{\"b\":\"2\",\"a\":1}"), Query{{"a", "1"}, {"b", "2"}}),
        reads<Query>("MultimapEmpty", js("{}"), Query{}),
        fails<Query>("MultimapBadOnlyEntry", js("{\"x\":[]}"), {F::UnexpectedType, "0"}),
        fails<Query>("MultimapBadSecondEntry", js("{\"a\":1,\"z\":{}}"), {F::UnexpectedType, "1"}),
        fails<Query>("MultimapFromArray", js("[]"),
                     {F::UnexpectedType, nullptr, "Expected QJsonValue::Object, got QJsonValue::Array"})),
    caseName);

// TEST uses ContainerReaders merely as a suite name, not as the fixture, so GetParam is not
// available here. The case covers an element reader that throws a plain std::runtime_error: the
// vector reader cannot attach an index to it and must let it through as it is.
TEST(ContainerReaders, ErrorWithoutBoostDetailsPassesUnchanged)
{
    try {
        FromJsonConverter<std::vector<Fragile>>::get(js("[1]"));
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below cannot swallow it.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fragile");
        // The cast looks at the dynamic type of the exception, so it would reveal a wrapper that
        // had added boost::exception on the way out.
        EXPECT_EQ(dynamic_cast<const boost::exception*>(&e), nullptr);
    }
}

// Adding the index to the path must change nothing else about the exception. "2x" at index 1 fails
// in the element reader, and the vector reader then adds "1" to the error.
TEST(ContainerReaders, KeyPathStepKeepsClassDetailsAndLocation)
{
    try {
        FromJsonConverter<std::vector<long long>>::get(js("[\"1\",\"2x\"]"));
        // Catching the concrete class is itself a check: had the exception been copied as a base
        // class while the index was added, this handler would not match and the test would fail.
        FAIL() << "no exception";
    } catch (const exception::json::UnexpectedValue& e) {
        EXPECT_EQ(*boost::get_error_info<exception::json::JsonKey>(e), QStringLiteral("1"));
        EXPECT_EQ(*boost::get_error_info<exception::json::JsonValue>(e), QStringLiteral("2x"));
        // get_error_info returns a pointer that is null when the detail is absent, so the
        // ASSERT_NE has to come before the pointer is used.
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        ASSERT_NE(file, nullptr);
        // The recorded file must be the one of the first throw, not the place where the index was
        // added. Only part of the path is compared, as the leading directories depend on how the
        // build passes the file to the compiler.
        EXPECT_NE(std::string(*file).find("json/parsers/General.h"), std::string::npos) << *file;
    }
}

// Writers.
struct WriteCase
{
    // Used as the gtest case name through the lambda at the end of the table, with the same limits
    // on its characters as in DateTimeCase.
    std::string name;
    // Runs inside the test body and not while the table is built, so an exception from a writer is
    // charged to its own case.
    std::function<QJsonValue()> write;
    QJsonValue expected;
};

// Needed for readable output, since gtest cannot print a std::function in a useful way.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows name T explicitly because the argument does not always have the type to be tested:
// std::nullopt and std::chrono::seconds(90) both have to become an optional<seconds> before the
// converter is chosen.
template <class T>
WriteCase writes(std::string name, T value, QJsonValue expected)
{
    return WriteCase{std::move(name), [value] { return ToJsonConverter<T>::convert(value); }, expected};
}

class Writers : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(Writers, GiveTheJsonForm)
{
    EXPECT_EQ(GetParam().write(), GetParam().expected);
}

// Some forms lose information. A date-time is written to the second, so the 456 ms vanish, and an
// enum value without a key becomes an empty string, not an error. An empty optional of seconds
// gives {} and not null, while 5000000000 seconds shows that the count is not squeezed into 32
// bits. The QSet and hash map rows hold a single element because the iteration order of hash
// containers is not fixed, which would make a longer array unpredictable.
INSTANTIATE_TEST_SUITE_P(
    Forms, Writers,
    ::testing::Values(
        writes<QString>("QString", QStringLiteral("x"), js("\"x\"")),
        writes<std::string>("StdStringUtf8", std::string("d\xC3\xA9"), js("\"d\\u00e9\"")),
        writes<bool>("Bool", true, js("true")), writes<int>("Int", -3, js("-3")),
        writes<unsigned int>("Unsigned", 4294967295u, js("4294967295")), writes<double>("Double", 2.5, js("2.5")),
        writes<long long>("BigInt", 123LL, js("\"123\"")),
        writes<long long>("BigIntMin", std::numeric_limits<long long>::min(), js("\"-9223372036854775808\"")),
        writes<QByteArray>("Base64Padded", QByteArray("abcd"), js("\"YWJjZA==\"")),
        writes<QByteArray>("Base64Empty", QByteArray(), js("\"\"")),
        writes<AlarmLevel::Value>("EnumKey", AlarmLevel::HIGH, js("\"HIGH\"")),
        writes<ObjectClass::Value>("EnumWithoutKey", static_cast<ObjectClass::Value>(7), js("\"\"")),
        writes<Switch::Value>("ScopedEnumKey", Switch::Value::ON, js("\"ON\"")),
        writes<std::vector<int>>("Vector", std::vector<int>{1, 2}, js("[1,2]")),
        writes<std::vector<AlarmLevel::Value>>("VectorOfEnums", std::vector<AlarmLevel::Value>{AlarmLevel::NONE},
                                               js("[\"NONE\"]")),
        writes<QList<QString>>("QList", QList<QString>{"b", "a"}, js("[\"b\",\"a\"]")),
        writes<QSet<QString>>("QSetOne", QSet<QString>{"a"}, js("[\"a\"]")),
        writes<std::array<double, 2>>("FixedArray", std::array<double, 2>{1.0, 2.0}, js("[1,2]")),
        writes<std::pair<QString, int>>("Pair", std::pair<QString, int>("a", 1), js("{\"first\":\"a\",\"second\":1}")),
        writes<StringMap>("HashMap", StringMap{{"k", "v"}}, js("[{\"first\":\"k\",\"second\":\"v\"}]")),
        writes<std::optional<std::chrono::seconds>>("Seconds", std::chrono::seconds(90), js("{\"seconds\":90}")),
        writes<std::optional<std::chrono::seconds>>("NoSeconds", std::nullopt, js("{}")),
        writes<std::optional<std::chrono::seconds>>("SecondsBeyond32Bits", std::chrono::seconds(5000000000LL),
                                                     js("{\"seconds\":5000000000}")),
        writes<QDate>("Date", QDate(2024, 5, 1), js("\"2024-05-01\"")),
        writes<QDateTime>("DateTimeToTheSecond", QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 456), Qt::UTC),
                          js("\"2024-05-01T10:20:30Z\"")),
        writes<QDateTime>("InvalidDateTime", QDateTime(), js("\"\"")),
        writes<QJsonObject>("Object", QJsonObject{{"z", 1}, {"a", 2}}, js("{\"a\":2,\"z\":1}"))),
    [](const auto& info) { return info.param.name; });

// An empty optional becomes an explicit null here, unlike the {} that the converter for optional
// seconds writes.
TEST(Writers, OptionalIsItsValueOrNull)
{
    EXPECT_EQ(json::toJsonOrNull(std::optional<AlarmLevel::Value>(AlarmLevel::HIGH)), js("\"HIGH\""));
    EXPECT_EQ(json::toJsonOrNull(std::optional<int>()), QJsonValue(QJsonValue::Null));
}

// The parameter is the bare number, as the input and the expected result of a round trip are the
// same value.
class BigIntRoundTrip : public ::testing::TestWithParam<long long>
{
};

TEST_P(BigIntRoundTrip, WriterOutputReadsBack)
{
    EXPECT_EQ(FromJsonConverter<long long>::get(ToJsonConverter<long long>::convert(GetParam())), GetParam());
}

// 9007199254740993 is 2^53 + 1, the first positive whole number a double cannot hold. If writer or
// reader went through a JSON number, it would come back as 9007199254740992. The two limits cover
// the longest texts, with and without a sign.
INSTANTIATE_TEST_SUITE_P(Values, BigIntRoundTrip,
                         ::testing::Values(0LL, -1LL, 9007199254740993LL, std::numeric_limits<long long>::max(),
                                           std::numeric_limits<long long>::min()));

// Complements the fixed Base64 rows with bytes that are not text, including zero and values above
// 127, which a detour through a character encoding could damage.
TEST(Base64RoundTrip, EveryByteValueReadsBack)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.append(static_cast<char>(i));
    }
    // The short lengths cover each form of padding: one byte ends in "==", two in "=", three need
    // none, and zero gives an empty string. Length 256 brings in every byte value.
    for (int length : {0, 1, 2, 3, 256}) {
        const QByteArray part = bytes.left(length);
        EXPECT_EQ(FromJsonConverter<QByteArray>::get(ToJsonConverter<QByteArray>::convert(part)), part);
    }
}

// Compile-time: the traits pick exactly the intended reader.
static_assert(json::ParseAsNumber<int> && json::ParseAsNumber<unsigned int> && json::ParseAsNumber<double>);
// Both are arithmetic types but have their own JSON rules: bool also accepts true and false, and
// long long is read from a string. If the trait included them, the plain number reader would
// compete for them.
static_assert(!json::ParseAsNumber<bool> && !json::ParseAsNumber<long long>);
// StringMap belongs here despite its keys, because it is read from an array of first/second
// objects.
static_assert(json::IsSequence<std::vector<int>> && json::IsSequence<QList<int>> && json::IsSequence<QSet<QString>>
              && json::IsSequence<StringMap>);
// These types can be iterated too, yet have a JSON form of their own. Treated as sequences, the
// strings and QByteArray would be read element by element from an array, std::array would miss its
// length check, and Query would expect an array instead of an object.
static_assert(!json::IsSequence<QString> && !json::IsSequence<std::string> && !json::IsSequence<QByteArray>
              && !json::IsSequence<QJsonArray> && !json::IsSequence<std::array<int, 2>> && !json::IsSequence<Query>);
// Together with the two checks above, this shows that no map type used here satisfies both traits,
// so the choice between the array form and the object form is unambiguous.
static_assert(json::concepts::IsAssociativeContainer<Query> && !json::concepts::IsAssociativeContainer<StringMap>);

}  // namespace
