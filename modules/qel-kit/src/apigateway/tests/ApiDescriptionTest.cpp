/*
 * Checks how a JSON description of HTTP routes is loaded and looked up. Each test writes its JSON
 * into a temporary folder of its own and builds the description from that file; lookups then go
 * through route(), with and without a method. Failures are checked by type and content: an
 * undescribed path must raise InvalidValue carrying the path as asked, while a broken file must
 * stop the constructor with the kind of exception its case lists. The route cases share a fixture
 * that loads one common description; the bad-file cases build their own.
 */
#include "apigateway/ApiDescriptionJsonFile.h"

#include "qttypes/Exceptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace apidescriptiontest {

using http::HttpMethod;

// source/17 and source/list both fit the template source/{id}, and {ID} differs from {id} only in
// case; the cases below depend on these overlaps, so a changed or added member can alter their
// answers.
const char* const descriptionFile = R"({
    "provider/find_tracks": {"method": "POST", "permissions": {"groups": ["ADMIN", "OPERATOR"]}},
    "get_version": {"method": "GET", "permissions": {"groups": ["UNAUTHORIZED"]}, "comment": "ignored"},
    "source/{id}/change_host": {"method": "PUT", "permissions": {"groups": ["ADMIN"]}},
    "source/{ID}/remove": {"method": "DELETE", "permissions": {"groups": ["ADMIN"]}},
    "source/{id}": {"method": "GET", "permissions": {"groups": ["OPERATOR"]}},
    "source/list": {"method": "GET", "permissions": {"groups": ["ADMIN"]}}
})";

// Returns with the text on disk: the QFile closes, and so flushes, when it goes out of scope,
// before a caller can open the path. A second call in the same folder replaces the first text, as
// the file name is fixed.
QString write(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("qel-archive-api.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

// The path an InvalidValue names; nothing when the call succeeds or throws something else.
std::optional<std::string> undescribedPath(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const exception::InvalidValue& e)
    {
        const std::string* path = boost::get_error_info<exception::ExceptionInfo>(e);
        return path != nullptr ? *path : std::string("<no path>");
    }
    return std::nullopt;
}

class ApiDescriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        description = std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(write(dir, descriptionFile));
    }

    QTemporaryDir dir;
    std::unique_ptr<zef::apigateway::ApiDescriptionJsonFile> description;
};

struct RouteCase
{
    const char* path;
    HttpMethod::Value method;
    std::vector<const char*> groups;
};

std::ostream& operator<<(std::ostream& os, const RouteCase& c)
{
    return os << c.path;
}

class ApiDescriptionRoutes : public ApiDescriptionTest, public ::testing::WithParamInterface<RouteCase>
{
};

// The path as asked, with the method and groups of its member or template.
TEST_P(ApiDescriptionRoutes, AnswersTheDescribedRoute)
{
    const RouteCase& c = GetParam();
    QSet<QString> groups;
    for (const char* group : c.groups)
    {
        groups.insert(QString::fromUtf8(group));
    }
    const http::HttpRoute route = description->route(QString::fromUtf8(c.path));
    EXPECT_EQ(route.path, QString::fromUtf8(c.path));
    EXPECT_EQ(route.method, c.method);
    EXPECT_EQ(route.permissions.groups, groups);

    // Asking with the very method the description gives must change nothing in the answer.
    const http::HttpRoute withMethod = description->route(QString::fromUtf8(c.path), c.method);
    EXPECT_EQ(withMethod.path, route.path);
    EXPECT_EQ(withMethod.method, c.method);
    EXPECT_EQ(withMethod.permissions.groups, groups);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApiDescriptionRoutes,
    ::testing::Values(RouteCase{"provider/find_tracks", HttpMethod::POST, {"ADMIN", "OPERATOR"}},
                      RouteCase{"get_version", HttpMethod::GET, {"UNAUTHORIZED"}},
                      RouteCase{"source/3f2a/change_host", HttpMethod::PUT, {"ADMIN"}},
                      RouteCase{"source//change_host", HttpMethod::PUT, {"ADMIN"}},
                      RouteCase{"source/{ID}/remove", HttpMethod::DELETE, {"ADMIN"}},
                      RouteCase{"source/17", HttpMethod::GET, {"OPERATOR"}},
                      // The exact member wins over the template that also fits.
                      RouteCase{"source/list", HttpMethod::GET, {"ADMIN"}}));

class ApiDescriptionUndescribed : public ApiDescriptionTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ApiDescriptionUndescribed, ThrowsInvalidValueNamingThePath)
{
    const QString path = QString::fromUtf8(GetParam());
    // A call that returns normally gives nullopt, which equals no string, so each line checks both
    // that route() threw and which path it named.
    EXPECT_EQ(undescribedPath([&] { description->route(path); }), std::string(GetParam()));
    EXPECT_EQ(undescribedPath([&] { description->route(path, HttpMethod::GET); }), std::string(GetParam()));
}

// Near misses: a segment too many, a leading slash, another letter case, and source/a/b, where
// {id} would have to span two segments. source/3f2a/remove fails because {ID} in upper case is no
// placeholder and matches only itself.
INSTANTIATE_TEST_SUITE_P(Paths, ApiDescriptionUndescribed,
                         ::testing::Values("provider/find", "source/3f2a/change_host/more", "/source/3f2a/change_host",
                                           "source/3f2a/remove", "Get_version", "source/a/b", ""));

TEST_F(ApiDescriptionTest, FormWithMethodNeedsExactlyThatMethod)
{
    EXPECT_EQ(undescribedPath([&] { description->route(QStringLiteral("provider/find_tracks"), HttpMethod::GET); }),
              "provider/find_tracks");
    // source/9/change_host fits the PUT template, yet POST is refused, and the error names the
    // path asked for, not the template.
    EXPECT_EQ(undescribedPath([&] {
                  description->route(QStringLiteral("source/9/change_host"), HttpMethod::POST);
              }),
              "source/9/change_host");
}

struct BadFileCase
{
    const char* name;
    // Null means that no file is written, so the loader gets a path to nothing.
    const char* text;
    // Which kind of exception stops the loading.
    enum Kind
    {
        InvalidValue,
        JsonReading,
        File,
    } kind;
};

std::ostream& operator<<(std::ostream& os, const BadFileCase& c)
{
    return os << c.name;
}

class ApiDescriptionBadFile : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P(ApiDescriptionBadFile, StopsTheLoading)
{
    QTemporaryDir dir;
    const QString path = GetParam().text != nullptr ? write(dir, GetParam().text)
                                                    : dir.filePath(QStringLiteral("missing.json"));
    // Each handler takes one family of exceptions and compares it with the kind the case expects,
    // so a wrong one shows as a readable mismatch; a type outside the three escapes and GoogleTest
    // reports it as a failure.
    try
    {
        zef::apigateway::ApiDescriptionJsonFile description(path);
        FAIL() << "loaded";
    }
    catch (const exception::InvalidValue&)
    {
        EXPECT_EQ(GetParam().kind, BadFileCase::InvalidValue);
    }
    catch (const exception::json::InvalidJson& e)
    {
        EXPECT_EQ(GetParam().kind, BadFileCase::JsonReading) << e.what();
    }
    catch (const exception::FileError&)
    {
        EXPECT_EQ(GetParam().kind, BadFileCase::File);
    }
}

// A missing or unusable method raises InvalidValue, whereas missing or mistyped permissions count
// as JSON reading errors. The last argument makes each case's name the test suffix, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ApiDescriptionBadFile,
    ::testing::Values(
        BadFileCase{"LowerCaseMethod", R"({"a": {"method": "get", "permissions": {"groups": []}}})",
                    BadFileCase::InvalidValue},
        BadFileCase{"NoMethod", R"({"a": {"permissions": {"groups": []}}})", BadFileCase::InvalidValue},
        BadFileCase{"MethodNotText", R"({"a": {"method": 2, "permissions": {"groups": []}}})",
                    BadFileCase::InvalidValue},
        BadFileCase{"NoPermissions", R"({"a": {"method": "GET"}})", BadFileCase::JsonReading},
        BadFileCase{"NoGroups", R"({"a": {"method": "GET", "permissions": {}}})", BadFileCase::JsonReading},
        BadFileCase{"GroupsNotArray", R"({"a": {"method": "GET", "permissions": {"groups": "ADMIN"}}})",
                    BadFileCase::JsonReading},
        BadFileCase{"NotJson", R"({"a": )", BadFileCase::JsonReading},
        BadFileCase{"Missing", nullptr, BadFileCase::File}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST(ApiDescriptionFile, ErrorInAMemberNamesItInTheKeyPath)
{
    QTemporaryDir dir;
    try
    {
        zef::apigateway::ApiDescriptionJsonFile description(
            write(dir, R"({"provider/find_tracks": {"method": "POST", "permissions": {"groups": [1]}}})"));
        FAIL() << "loaded";
    }
    catch (const exception::json::InvalidJson& e)
    {
        const QString* key = boost::get_error_info<exception::json::JsonKey>(e);
        ASSERT_NE(key, nullptr);
        // The path runs from the member down to the array index: the only group is the number 1 at
        // position 0, hence the final 0.
        EXPECT_EQ(*key, QStringLiteral("provider/find_tracks > permissions > groups > 0"));
    }
}

TEST(ApiDescriptionFile, NonObjectDocumentAndMembersAreEmpty)
{
    QTemporaryDir dir;
    // An array loads without an error and describes nothing; even a key that looks like an index
    // finds no route.
    const zef::apigateway::ApiDescriptionJsonFile array(write(dir, "[1, 2]"));
    EXPECT_THROW(array.route(QStringLiteral("1")), exception::InvalidValue);
    // A member that is no object has no method.
    EXPECT_THROW(zef::apigateway::ApiDescriptionJsonFile(write(dir, R"({"a": 1})")), exception::InvalidValue);
}

} // namespace apidescriptiontest
