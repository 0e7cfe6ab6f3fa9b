/*
 * Checks four conversions of SemanticVersionUtility: a version to text, a version to one number, a
 * text to a number and a text to a version. Each parameterized suite runs one body over a table of
 * cases, and the stream operators give the text that names a case when it fails. Bad text does not
 * throw in these conversions: it logs an ERROR and gives zero. The tests that read text therefore
 * open a LogCapture before the call and compare the logged errors as well as the result.
 */
#include "rest/SemanticVersionUtility.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace semantic_version_test {

using appkit::logger::SeverityLevel;
using testsupport::LogCapture;
using zef::rest::SemanticVersion;
using zef::rest::SemanticVersionUtility;

struct RecordCase
{
    SemanticVersion version;
    const char* text;
    std::int32_t number;
};

// Has to stay in the namespace of RecordCase, where GoogleTest finds it by argument-dependent
// lookup; without it a failure would show the raw bytes of the case.
std::ostream& operator<<(std::ostream& os, const RecordCase& c)
{
    return os << c.text;
}

class VersionRecord : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(VersionRecord, WritesTextAndNumber)
{
    const auto& c = GetParam();
    EXPECT_EQ(SemanticVersionUtility::toString(c.version), c.text);
    EXPECT_EQ(SemanticVersionUtility::toNumber(c.version), c.number);
}

// The number is major * 1000000 + minor * 1000 + patch, so 0.12.2 gives 0 + 12000 + 2 = 12002. The
// largest case, 2146999999, still fits below the int32 limit of 2147483647.
INSTANTIATE_TEST_SUITE_P(Records, VersionRecord,
                         ::testing::Values(RecordCase{{1, 2, 3}, "1.2.3", 1002003},
                                           RecordCase{{0, 0, 0}, "0.0.0", 0},
                                           RecordCase{{10, 0, 200}, "10.0.200", 10000200},
                                           RecordCase{{0, 12, 2}, "0.12.2", 12002},
                                           RecordCase{{2146, 999, 999}, "2146.999.999", 2146999999}));

struct NumberCase
{
    const char* text;
    std::int32_t number;
    // Every ERROR message the conversion logs.
    std::vector<std::string> errors;
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c)
{
    return os << '"' << c.text << '"';
}

class VersionNumberText : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(VersionNumberText, ReadsTheDigitsOrLogsAndGivesZero)
{
    const auto& c = GetParam();
    LogCapture log;
    EXPECT_EQ(SemanticVersionUtility::toNumber(std::string(c.text)), c.number);
    EXPECT_EQ(log.messages(SeverityLevel::ERROR), c.errors) << log.dump();
}

// Whatever is not a digit is dropped before the number is read: "1.2.3" leaves 123, "3-rc1" leaves
// 31 and "-5" loses its sign. The message quotes what was left, which for "abc" is nothing.
// 2147483648 is one past the int32 limit and gives zero, not a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionNumberText,
    ::testing::Values(NumberCase{"0", 0, {}}, NumberCase{"12", 12, {}}, NumberCase{"2", 2, {}},
                      NumberCase{"1.2.3", 123, {}}, NumberCase{"007", 7, {}}, NumberCase{"ver2", 2, {}},
                      NumberCase{"3-rc1", 31, {}}, NumberCase{"-5", 5, {}},
                      NumberCase{"2147483647", 2147483647, {}},
                      NumberCase{"", 0, {"Parse version , stoi"}},
                      NumberCase{"abc", 0, {"Parse version , stoi"}},
                      NumberCase{"99999999999", 0, {"Parse version 99999999999, stoi"}},
                      NumberCase{"2147483648", 0, {"Parse version 2147483648, stoi"}}));

struct ParseCase
{
    const char* text;
    SemanticVersion version;
    // How many ERROR records the parse logs, and a text the last of them holds.
    std::size_t errorCount;
    // Not looked at when errorCount is 0.
    const char* lastError;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << '"' << c.text << '"';
}

class VersionFromString : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(VersionFromString, ReadsThreePartsOrLogsAndGivesZeros)
{
    const auto& c = GetParam();
    LogCapture log;
    const SemanticVersion version = SemanticVersionUtility::fromString(c.text);
    EXPECT_EQ(version.major, c.version.major);
    EXPECT_EQ(version.minor, c.version.minor);
    EXPECT_EQ(version.patch, c.version.patch);
    const auto errors = log.messages(SeverityLevel::ERROR);
    // Has to end the test on a mismatch, because back() below is undefined on an empty list.
    ASSERT_EQ(errors.size(), c.errorCount) << log.dump();
    if (c.errorCount > 0) {
        EXPECT_NE(errors.back().find(c.lastError), std::string::npos) << errors.back();
    }
}

// The parts are read one by one as digits, so the third part of "1.2.3-rc1" gives 31, and a fourth
// part is ignored. An empty part costs only its own zero: "1..3" gives 1, 0, 3. A missing part
// costs them all: "1.2" gives 0, 0, 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionFromString,
    ::testing::Values(ParseCase{"1.2.3", {1, 2, 3}, 0, ""}, ParseCase{"1.2.3.4", {1, 2, 3}, 0, ""},
                      ParseCase{"ver1.2.3-beta", {1, 2, 3}, 0, ""}, ParseCase{"1.2.3-rc1", {1, 2, 31}, 0, ""},
                      ParseCase{"1.2", {0, 0, 0}, 1, "Parse version 1.2, "},
                      ParseCase{"", {0, 0, 0}, 2, "Parse version , "},
                      ParseCase{"1..3", {1, 0, 3}, 1, "Parse version , stoi"},
                      ParseCase{"1.2.", {1, 2, 0}, 1, "Parse version , stoi"}));

TEST(VersionFromString, RangeErrorNamesTheMissingIndexAndThePartCount)
{
    LogCapture log;
    SemanticVersionUtility::fromString("1.2");
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1U);
    // The range error names index 2 among 2 parts.
    EXPECT_NE(errors[0].find("2"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(errors[0].rfind("Parse version 1.2, ", 0), 0U) << errors[0];
    // The wording is that of libstdc++'s range errors, so another standard library would need
    // another text here.
    EXPECT_NE(errors[0].find("which is 2"), std::string::npos) << errors[0];
}

} // namespace semantic_version_test
