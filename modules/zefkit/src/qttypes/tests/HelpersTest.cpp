#include "qttypes/FileLocations.h"
#include "qttypes/HttpCode.h"
#include "qttypes/RandomString.h"
#include "qttypes/Strings.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>
#include <sstream>
#include <string>

namespace {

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

void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.bytes);
}

class ToUtf8 : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(ToUtf8, CopiesEveryByte)
{
    EXPECT_EQ(strings::toUtf8(GetParam().text), GetParam().bytes);
    std::ostringstream stream;
    stream << GetParam().text;
    EXPECT_EQ(stream.str(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, ToUtf8,
                         ::testing::Values(Utf8Case{QString(QChar(0x00E9)), std::string("\xC3\xA9")},
                                           Utf8Case{QString::fromUtf16(u"a\0b", 3), std::string("a\0b", 3)},
                                           Utf8Case{QString(), std::string()},
                                           Utf8Case{QStringLiteral(""), std::string()},
                                           Utf8Case{QString::fromUtf16(u"\U0001F600"), std::string("\xF0\x9F\x98\x80")},
                                           Utf8Case{QStringLiteral("plain"), std::string("plain")}));

TEST(QStringStream, HonoursWidthAndFillThenResetsWidth)
{
    std::ostringstream stream;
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
    EXPECT_NE(utils::randomLatinString(20), utils::randomLatinString(20));
}

TEST(HttpCode, ValuesAreTheStatusNumbers)
{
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

}  // namespace
