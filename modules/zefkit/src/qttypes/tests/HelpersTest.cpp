/*
 * Checks small helpers against fixed inputs and expected results: file locations, UTF-8
 * conversion, cutting and escaping of log text, random strings, HTTP status numbers and the naming
 * of the local time zone. In the table-driven suites a case struct holds an input with its
 * expected result, a TEST_P body compares the two, and a PrintTo overload decides what GoogleTest
 * shows when a case fails. The time zone tests differ in that they change the process's TZ, so
 * each holds a LocalTimeZone object for its whole body.
 */
#include "qttypes/FileLocations.h"
#include "qttypes/HttpCode.h"
#include "qttypes/QtGlobals.h"
#include "qttypes/RandomString.h"
#include "qttypes/Strings.h"
#include "testsupport/LocalTimeZone.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <string>

namespace {

// The function is part of the case, so one test body serves both configFile and cacheFile.
struct LocationCase
{
    std::string (*function)(const std::string&);
    std::string name;
    std::string path;
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.path;
}

class FileLocations : public ::testing::TestWithParam<LocationCase>
{
};

TEST_P(FileLocations, JoinFolderSlashAndName)
{
    // The expected paths are plain concatenation with nothing normalised: "/abs" gives the double
    // slash of "../etc//abs", and "../x" stays as "../cache/../x".
    EXPECT_EQ(GetParam().function(GetParam().name), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileLocations,
    ::testing::Values(LocationCase{appkit::configFile, "", "../etc/"},
                      LocationCase{appkit::configFile, "qel-archive.log.ini", "../etc/qel-archive.log.ini"},
                      LocationCase{appkit::configFile, "sub/file.yaml", "../etc/sub/file.yaml"},
                      LocationCase{appkit::configFile, "/abs", "../etc//abs"},
                      LocationCase{appkit::cacheFile, "qel-archive_auth.json", "../cache/qel-archive_auth.json"},
                      LocationCase{appkit::cacheFile, "", "../cache/"},
                      LocationCase{appkit::cacheFile, "../x", "../cache/../x"}));

struct Utf8Case
{
    QString text;
    std::string bytes;
};

// Prints the expected bytes rather than the text, because streaming a QString is itself one of the
// operations under test here.
void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.bytes);
}

class ToUtf8 : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(ToUtf8, CopiesEveryByte)
{
    // Both ways out of a QString, the function and the stream operator, must give the same bytes.
    // std::string compares by length, so an embedded zero counts as a byte.
    EXPECT_EQ(strings::toUtf8(GetParam().text), GetParam().bytes);
    std::ostringstream stream;
    stream << GetParam().text;
    EXPECT_EQ(stream.str(), GetParam().bytes);
}

// The text with a zero in the middle passes its length 3 explicitly, or it would end at the zero.
// U+1F600 takes two UTF-16 units but has to come out as one four-byte sequence, not as two encoded
// halves. A null and an empty QString both give an empty string.
INSTANTIATE_TEST_SUITE_P(Texts, ToUtf8,
                         ::testing::Values(Utf8Case{QString(QChar(0x00E9)), std::string("\xC3\xA9")},
                                           Utf8Case{QString::fromUtf16(u"a\0b", 3), std::string("a\0b", 3)},
                                           Utf8Case{QString(), std::string()},
                                           Utf8Case{QStringLiteral(""), std::string()},
                                           Utf8Case{QString::fromUtf16(u"\U0001F600"), std::string("\xF0\x9F\x98\x80")},
                                           Utf8Case{QStringLiteral("plain"), std::string("plain")}));

// Builds texts without any ASCII, where the limit of 256 need not fall between characters: 86
// three-byte characters are 258 bytes, and the cut must go back to 85 of them, 255 bytes.
std::string repeated(const std::string& part, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

const std::string twoBytes = "\xC3\xA9";            // é
const std::string threeBytes = "\xE2\x82\xAC";      // €
const std::string fourBytes = "\xF0\x9F\x9B\xB0";  // satellite

struct CutCase
{
    // Becomes part of the test's name through the lambda of the instantiation, so it must be
    // unique in the table and hold only letters, digits and underscores.
    const char* name;
    std::string text;
    std::size_t kept; // bytes of the text that the cut keeps
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutForLog : public ::testing::TestWithParam<CutCase>
{
};

TEST_P(CutForLog, KeepsWholeCharactersWithinTheLimit)
{
    const auto& c = GetParam();
    const std::string cut = strings::cutForLog(c.text);
    // The cut is a pure prefix of the text; unlike escapedForLog, nothing is appended to show that
    // something is missing.
    EXPECT_EQ(cut, c.text.substr(0, c.kept));
    // Valid UTF-8 survives the round trip unchanged; a split character would not.
    EXPECT_EQ(strings::toUtf8(QString::fromUtf8(cut.data(), static_cast<int>(cut.size()))), cut);
}

// The ASCII lead places a character exactly on or across byte 256. With 253 letters a three-byte
// character ends at 256 and stays; with 254 it would end at 257, so the whole character goes and
// 254 bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutForLog,
    ::testing::Values(
        CutCase{"Empty", "", 0},
        CutCase{"AsciiUnderTheLimit", std::string(255, 'a'), 255},
        CutCase{"AsciiAtTheLimit", std::string(256, 'a'), 256},
        CutCase{"AsciiOverTheLimit", std::string(257, 'a'), 256},
        CutCase{"TwoBytesEndingAtTheLimit", std::string(254, 'a') + twoBytes + "b", 256},
        CutCase{"TwoBytesAcrossTheLimit", std::string(255, 'a') + twoBytes + "b", 255},
        CutCase{"ThreeBytesEndingAtTheLimit", std::string(253, 'a') + threeBytes + "b", 256},
        CutCase{"ThreeBytesOneOver", std::string(254, 'a') + threeBytes + "b", 254},
        CutCase{"ThreeBytesTwoOver", std::string(255, 'a') + threeBytes + "b", 255},
        CutCase{"FourBytesEndingAtTheLimit", std::string(252, 'a') + fourBytes + "b", 256},
        CutCase{"FourBytesOneOver", std::string(253, 'a') + fourBytes + "b", 253},
        CutCase{"FourBytesTwoOver", std::string(254, 'a') + fourBytes + "b", 254},
        CutCase{"FourBytesThreeOver", std::string(255, 'a') + fourBytes + "b", 255},
        CutCase{"FourBytesStartingAtTheLimit", std::string(256, 'a') + fourBytes, 256},
        CutCase{"OnlyThreeByteCharactersUnder", repeated(threeBytes, 85), 255},
        CutCase{"OnlyThreeByteCharactersOver", repeated(threeBytes, 86), 255},
        CutCase{"OnlyFourByteCharactersAtTheLimit", repeated(fourBytes, 64), 256},
        CutCase{"OnlyFourByteCharactersOver", repeated(fourBytes, 65), 256},
        CutCase{"OnlyTwoByteCharactersOver", repeated(twoBytes, 200), 256}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(QStringStream, HonoursWidthAndFillThenResetsWidth)
{
    std::ostringstream stream;
    // A width of 6 for two characters leaves four places of fill on the left. The width has to
    // fall back to 0 afterwards, as with the standard's own string output, or the next item would
    // be padded too.
    stream.width(6);
    stream.fill('*');
    stream << QStringLiteral("ab");
    EXPECT_EQ(stream.str(), "****ab");
    EXPECT_EQ(stream.width(), 0);
}

TEST(RandomLatinString, ZeroLengthIsEmpty)
{
    EXPECT_EQ(utils::randomLatinString(0), "");
}

TEST(RandomLatinString, GivesLettersAndDigitsOnlyAndCoversTheAlphabet)
{
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = utils::randomLatinString(20);
        ASSERT_EQ(text.size(), 20u);
        for (char c : text) {
            // The ranges are written out because std::isalnum depends on the current locale.
            const bool ascii = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            ASSERT_TRUE(ascii) << text;
            seen.insert(c);
        }
    }
    // 4000 draws over 62 characters: missing one has a probability near 62 * e^-64.
    EXPECT_EQ(seen.size(), 62u);
}

TEST(RandomLatinString, CallsDoNotRepeatEachOther)
{
    // If the characters are drawn evenly, two equal strings of 20 have a probability of 62^-20, so
    // a failure here points to a repeated seed or state.
    EXPECT_NE(utils::randomLatinString(20), utils::randomLatinString(20));
}

struct EscapeCase
{
    const char* name;
    std::string text;
    std::string logged;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EscapedForLog : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapedForLog, WritesClientTextAsOneLine)
{
    const auto& c = GetParam();
    // The limit of 8 counts bytes of the input, not of the result: the four bytes of "a\r\nb"
    // become ten characters and still get no dots.
    EXPECT_EQ(strings::escapedForLog(c.text, 8), c.logged);
}

// A backslash is doubled so that a client's literal "\x0d" cannot be taken for an escaped carriage
// return. Nine characters show the cut: eight are kept and "..." follows. UTF-8 letters pass
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapedForLog,
    ::testing::Values(EscapeCase{"Plain", "admin", "admin"},
                      EscapeCase{"Empty", "", ""},
                      EscapeCase{"LineBreaks", "a\r\nb", "a\\x0d\\x0ab"},
                      EscapeCase{"Backslash", "a\\b", "a\\\\b"},
                      EscapeCase{"DeleteAndZero", std::string("a\x7f\0b", 4), "a\\x7f\\x00b"},
                      EscapeCase{"AtTheLimit", "12345678", "12345678"},
                      EscapeCase{"OverTheLimit", "123456789", "12345678..."},
                      EscapeCase{"Utf8Kept", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(HttpCode, ValuesAreTheStatusNumbers)
{
    // Checked while compiling, so a changed size of the enumeration stops the build.
    static_assert(sizeof(http::HttpCode) == 4);
    EXPECT_EQ(static_cast<int>(http::HttpCode::OK), 200);
    EXPECT_EQ(static_cast<int>(http::HttpCode::BadRequest), 400);
    EXPECT_EQ(static_cast<int>(http::HttpCode::Unauthorized), 401);
    EXPECT_EQ(static_cast<int>(http::HttpCode::Forbidden), 403);
    EXPECT_EQ(static_cast<int>(http::HttpCode::NotFound), 404);
    EXPECT_EQ(static_cast<int>(http::HttpCode::NotAcceptable), 406);
    EXPECT_EQ(static_cast<int>(http::HttpCode::UnsupportedMediaType), 415);
    EXPECT_EQ(static_cast<int>(http::HttpCode::InternalServerError), 500);
    EXPECT_EQ(static_cast<int>(http::HttpCode::ServiceUnavailable), 503);
}

// The local wall-clock hour and the zone's offset of a fixed moment (2026-07-01 12:00 UTC).
std::pair<int, long> localNoon()
{
    const std::time_t moment = 1782907200;
    std::tm local{};
    ::localtime_r(&moment, &local);
    // tm_gmtoff is in seconds east of UTC, so zones west of it are negative.
    return {local.tm_hour, local.tm_gmtoff};
}

TEST(LocalZone, WithoutTzTheSystemZoneIsNamedAndLocalTimesStayTheSame)
{
    // Puts the environment's TZ back when the test ends.
    const testsupport::LocalTimeZone restore("UTC");
    ::unsetenv("TZ");
    ::tzset();
    // Taken after tzset(), since localtime_r need not look at a changed TZ by itself; without that
    // call the UTC of the line above could still be in force.
    const auto before = localNoon();
    qt::nameLocalZone();
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
    EXPECT_EQ(localNoon(), before);
}

TEST(LocalZone, ATzOfTheEnvironmentIsKept)
{
    const testsupport::LocalTimeZone zone("America/New_York");
    qt::nameLocalZone();
    // A TZ that is already set must come through unchanged. Noon UTC less four hours is 8, and the
    // offset is -14400 seconds.
    EXPECT_STREQ(std::getenv("TZ"), "America/New_York");
    // Daylight saving time in July: four hours behind UTC.
    EXPECT_EQ(localNoon(), std::make_pair(8, -4L * 3600));
}

}  // namespace
