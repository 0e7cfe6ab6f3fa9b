/*
 * Checks how device and stream ids are turned into URL paths and cache folders, and which ids are
 * refused. Plain and non-ASCII ids are compared with exact expected paths. Unsuitable ids run as
 * parameters through each position a cache path can take them in, and a shared helper checks both
 * the exception and the id attached to it.
 */
#include "archivecore/video/FileNames.h"

#include "qttypes/Exceptions.h"

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <string>

namespace file_names_test {
namespace {

using qel::archive::video::FileNames;

TEST(FileNamesTest, FormsUrlPathsAndFolders)
{
    EXPECT_EQ(FileNames::hlsUrlPath(), "/hls");
    EXPECT_EQ(FileNames::hlsUrlPath("dev1", "s0"), "/hls/dev1/s0");
    EXPECT_EQ(FileNames::hlsCachePath(), std::filesystem::path("../cache/hls"));
    EXPECT_EQ(FileNames::hlsCachePath("dev1"), std::filesystem::path("../cache/hls/dev1"));
    EXPECT_EQ(FileNames::hlsCachePath("dev1", "s0"), std::filesystem::path("../cache/hls/dev1/s0"));
    // Paths compare by component, so a doubled separator would pass the checks above; the string
    // comparison settles the exact text.
    EXPECT_EQ(FileNames::hlsCachePath("dev1", "s0").string(), "../cache/hls/dev1/s0");
}

TEST(FileNamesTest, NonAsciiIdsAreWrittenAsUtf8)
{
    const QString device = QString::fromUtf8("радар-ü");
    // The expected bytes are spelled out, so they do not depend on how the compiler encodes
    // literals: "ü" is c3 bc.
    EXPECT_EQ(FileNames::hlsUrlPath(device, "s0"), "/hls/\xd1\x80\xd0\xb0\xd0\xb4\xd0\xb0\xd1\x80-\xc3\xbc/s0");
    EXPECT_EQ(FileNames::hlsCachePath(device, "s0").string(),
              "../cache/hls/\xd1\x80\xd0\xb0\xd0\xb4\xd0\xb0\xd1\x80-\xc3\xbc/s0");
}

struct RefusedCase
{
    const char* name;
    QString id;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedIdTest : public ::testing::TestWithParam<RefusedCase>
{
};

// Checks one call refuses the id with the id as the detail.
template <class Call>
void expectRefused(const QString& id, Call call)
{
    // Another exception type is not caught here and fails the test by itself.
    try {
        const auto path = call();
        ADD_FAILURE() << "formed " << path.string();
    } catch (const exception::InvalidValue& error) {
        const std::string* value = boost::get_error_info<exception::ValueInfo>(error);
        // The lookup gives null if no value was attached to the exception, so this must stop
        // before the dereference.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, id.toStdString());
    }
}

// The id is tried as the device alone, as the device with a stream, and as the stream, so a check
// missing in one position shows up.
TEST_P(RefusedIdTest, EveryCachePathTakingTheIdRefusesIt)
{
    const QString& id = GetParam().id;
    expectRefused(id, [&] { return FileNames::hlsCachePath(id); });
    expectRefused(id, [&] { return FileNames::hlsCachePath(id, "s0"); });
    expectRefused(id, [&] { return FileNames::hlsCachePath("dev1", id); });
}

// The zero character is joined in as a QChar because a C string literal would end at it, leaving
// just "a". Separators are refused wherever they stand, and the backslash on every platform.
INSTANTIATE_TEST_SUITE_P(Ids, RefusedIdTest,
                         ::testing::Values(RefusedCase{"Empty", ""}, RefusedCase{"Dot", "."},
                                           RefusedCase{"DotDot", ".."}, RefusedCase{"Slash", "a/b"},
                                           RefusedCase{"LeadingSlash", "/etc"}, RefusedCase{"Backslash", "a\\b"},
                                           RefusedCase{"UpAndOut", "../../x"},
                                           RefusedCase{"ZeroCharacter", QString("a") + QChar(0) + "b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a component that is exactly "." or ".." has a special meaning in a path, so "a..b" and
// "..." are ordinary names and must pass unchanged.
TEST(FileNamesTest, DotsInsideAnIdAreOneComponent)
{
    EXPECT_EQ(FileNames::hlsCachePath("a..b", "...").string(), "../cache/hls/a..b/...");
}

} // namespace
} // namespace file_names_test
