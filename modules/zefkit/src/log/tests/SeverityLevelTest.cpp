/*
 * Pins down the text forms of the severity levels, in both directions, and the way a parameter
 * list is written. Reading goes through toLevel and operator>>, writing through toString and
 * operator<<, and each pair must agree on the names. Failures are std::runtime_error exceptions,
 * not a stream state that a caller could overlook. The numbers of the levels are fixed too, since
 * comparisons of levels rest on them.
 */
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "log/LogParams.h"
#include "log/Logger.h"

namespace appkit::logger {
namespace {

struct LevelText
{
    std::string text;
    SeverityLevel level;
};

// Readable, stable test names (the default would dump the object's bytes).
void PrintTo(const LevelText& value, std::ostream* stream)
{
    *stream << ::testing::PrintToString(value.text);
}

class LevelFromText : public ::testing::TestWithParam<LevelText>
{
};

TEST_P(LevelFromText, ReadsTheNameAndWritesItBack)
{
    const auto& [text, level] = GetParam();
    EXPECT_EQ(toLevel(text), level);
    std::istringstream stream(text);
    // Starts at FATAL so that a read that leaves the variable alone fails in every row but FATAL's
    // own.
    SeverityLevel read = SeverityLevel::FATAL;
    stream >> read;
    EXPECT_EQ(read, level);
}

// The last two rows have blanks, tabs and line ends around the name, which both ways of reading
// must skip.
INSTANTIATE_TEST_SUITE_P(Names,
                         LevelFromText,
                         ::testing::Values(LevelText{"TRACE", SeverityLevel::TRACE},
                                           LevelText{"DEBUG", SeverityLevel::DEBUG},
                                           LevelText{"INFO", SeverityLevel::INFO},
                                           LevelText{"WARNING", SeverityLevel::WARNING},
                                           LevelText{"ERROR", SeverityLevel::ERROR},
                                           LevelText{"FATAL", SeverityLevel::FATAL},
                                           LevelText{" WARNING\n", SeverityLevel::WARNING},
                                           LevelText{"\t ERROR \r\n", SeverityLevel::ERROR}));

class LevelFromBadText : public ::testing::TestWithParam<std::string>
{
};

TEST_P(LevelFromBadText, Throws)
{
    try {
        toLevel(GetParam());
        FAIL() << "no exception for '" << GetParam() << "'";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No conversion to SeverityLevel");
    }
}

// Only the whole name in capitals counts: "WARN" is too short, "WARNINGS" too long, and "3" is the
// number of WARNING but not its name. "INFO DEBUG" fails here although operator>> would take its
// first word.
INSTANTIATE_TEST_SUITE_P(Texts,
                         LevelFromBadText,
                         ::testing::Values("warning", "Warning", "WARN", "3", "", "   ", "INFO DEBUG", "WARNINGS"));

TEST(SeverityLevelText, EveryLevelHasItsName)
{
    const std::pair<SeverityLevel, const char*> expected[] = {
        {SeverityLevel::TRACE, "TRACE"}, {SeverityLevel::DEBUG, "DEBUG"},     {SeverityLevel::INFO, "INFO"},
        {SeverityLevel::WARNING, "WARNING"}, {SeverityLevel::ERROR, "ERROR"}, {SeverityLevel::FATAL, "FATAL"},
    };
    for (const auto& [level, name] : expected) {
        EXPECT_EQ(toString(level), name);
        std::ostringstream stream;
        stream << level;
        EXPECT_EQ(stream.str(), name);
    }
}

// A level put in between would shift the numbers behind it and fail here.
TEST(SeverityLevelText, NumbersAndOrderAreFixed)
{
    EXPECT_EQ(static_cast<int>(SeverityLevel::TRACE), 0);
    EXPECT_EQ(static_cast<int>(SeverityLevel::DEBUG), 1);
    EXPECT_EQ(static_cast<int>(SeverityLevel::INFO), 2);
    EXPECT_EQ(static_cast<int>(SeverityLevel::WARNING), 3);
    EXPECT_EQ(static_cast<int>(SeverityLevel::ERROR), 4);
    EXPECT_EQ(static_cast<int>(SeverityLevel::FATAL), 5);
    EXPECT_LT(SeverityLevel::WARNING, SeverityLevel::ERROR);
}

TEST(SeverityLevelText, ValueWithoutNameThrowsOnOutput)
{
    // The levels run from 0 to 5, so 6 and the -1 below are the nearest values outside, one at
    // each end.
    const auto unnamed = static_cast<SeverityLevel>(6);
    try {
        std::ostringstream stream;
        stream << unnamed;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No conversion from SeverityLevel");
    }
    EXPECT_THROW(toString(static_cast<SeverityLevel>(-1)), std::runtime_error);
}

TEST(SeverityLevelText, StreamInputReadsOneWord)
{
    std::istringstream stream("ERROR FATAL");
    SeverityLevel level = SeverityLevel::TRACE;
    stream >> level;
    EXPECT_EQ(level, SeverityLevel::ERROR);
    // The read stops in front of the blank and leaves it in the stream, so the rest is " FATAL"
    // with its blank.
    EXPECT_EQ(stream.peek(), ' ');
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, " FATAL");
}

TEST(SeverityLevelText, StreamInputAtItsEndThrows)
{
    std::istringstream stream("INFO");
    SeverityLevel level = SeverityLevel::TRACE;
    stream >> level;
    EXPECT_EQ(level, SeverityLevel::INFO);
    try {
        // Nothing is left after "INFO", so this read finds no word; it must throw and not let the
        // old INFO pass for a new value.
        stream >> level;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No conversion to SeverityLevel");
    }
}

struct ParamsText
{
    std::vector<std::string> values;
    std::string text;
};

void PrintTo(const ParamsText& value, std::ostream* stream)
{
    *stream << ::testing::PrintToString(value.values);
}

class LogParamsText : public ::testing::TestWithParam<ParamsText>
{
};

TEST_P(LogParamsText, JoinsWithCommaAndBlank)
{
    std::ostringstream stream;
    stream << "[" << LogParams(GetParam().values) << "]";
    EXPECT_EQ(stream.str(), "[" + GetParam().text + "]");
}

// A separator stands between entries only, so two empty texts give one ", " and an empty list
// gives nothing. Entries are not quoted: "x, y" and "z" read like three entries, so the text
// cannot be split back.
INSTANTIATE_TEST_SUITE_P(Lists,
                         LogParamsText,
                         ::testing::Values(ParamsText{{"a", "b", "c"}, "a, b, c"},
                                           ParamsText{{"alone"}, "alone"},
                                           ParamsText{{}, ""},
                                           ParamsText{{"", ""}, ", "},
                                           ParamsText{{"x, y", "z"}, "x, y, z"}));

} // namespace
} // namespace appkit::logger
