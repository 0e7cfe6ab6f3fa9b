/*
 * Checks how a telemetry filter is read from JSON: which members may be absent, how time bounds
 * written as decimal strings become local times, and which exception with which key path a bad
 * member causes. One test body runs over a table of cases, where a case gives the JSON text and
 * either the expected fields or the expected failure. A separate test covers input that is not an
 * object at all.
 */
#include "archivecore/dao/TelemetryFilterVsJson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

namespace qel::archive::dao::tests {
namespace {

enum class Failure
{
    None,
    UnexpectedType,
    UnexpectedValue
};

struct FilterCase
{
    const char* name;
    const char* json;
    // Seconds since the epoch; nullopt means that the filter must have no such bound.
    std::optional<qint64> from;
    std::optional<qint64> to;
    std::vector<std::string> tags;
    Failure failure;
    // Read for failing cases and null for the others. An array element is named by its index, as
    // in "tags > 1" for the second tag.
    const char* keyPath;
};

class TelemetryFilterJson : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(TelemetryFilterJson, ReadsOptionalMembersOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    const QJsonObject object = QJsonDocument::fromJson(c.json).object();
    try {
        const TelemetryFilter filter = FromJsonConverter<TelemetryFilter>::get(object);
        // Reached when nothing was thrown, so a case that expects a failure ends here.
        ASSERT_EQ(c.failure, Failure::None);
        ASSERT_EQ(filter.from.has_value(), c.from.has_value());
        if (c.from) {
            EXPECT_EQ(filter.from->toSecsSinceEpoch(), *c.from);
            // The seconds are the same in any time zone, so the time spec needs a check of its
            // own.
            EXPECT_EQ(filter.from->timeSpec(), Qt::LocalTime);
        }
        ASSERT_EQ(filter.to.has_value(), c.to.has_value());
        if (c.to) {
            EXPECT_EQ(filter.to->toSecsSinceEpoch(), *c.to);
            EXPECT_EQ(filter.to->timeSpec(), Qt::LocalTime);
        }
        EXPECT_EQ(filter.tags, c.tags);
    } catch (const exception::json::InvalidJson& error) {
        switch (c.failure) {
        case Failure::None:
            // FAIL() returns from the test, so this case does not fall through to the next.
            FAIL() << error.what();
        case Failure::UnexpectedType:
            // Both failures are caught as InvalidJson, and the cast tells them apart: a number for
            // "from" has the wrong JSON type, while the text "yesterday" has the right type but no
            // usable value.
            EXPECT_NE(dynamic_cast<const exception::json::UnexpectedType*>(&error), nullptr) << error.what();
            break;
        case Failure::UnexpectedValue:
            EXPECT_NE(dynamic_cast<const exception::json::UnexpectedValue*>(&error), nullptr) << error.what();
            break;
        }
        // The result is null when no key was attached to the exception, hence the check before it
        // is read.
        const QString* keyPath = boost::get_error_info<exception::json::JsonKey>(error);
        ASSERT_NE(keyPath, nullptr);
        EXPECT_EQ(keyPath->toStdString(), c.keyPath);
    }
}

// Seconds must still fit a signed 64-bit count of milliseconds. 9223372036854775 times 1000 stays
// just below the maximum of 9223372036854775807 and is accepted; -9223372036854776 times 1000
// falls below the minimum of -9223372036854775808 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Filters, TelemetryFilterJson,
    ::testing::Values(
        FilterCase{"Empty", "{}", std::nullopt, std::nullopt, {}, Failure::None, nullptr},
        FilterCase{"Bounds", R"({"from":"1709632800","to":"1709636400"})", 1709632800, 1709636400, {}, Failure::None,
                   nullptr},
        FilterCase{"NegativeBound", R"({"from":"-5"})", -5, std::nullopt, {}, Failure::None, nullptr},
        FilterCase{"EmptyTags", R"({"tags":[]})", std::nullopt, std::nullopt, {}, Failure::None, nullptr},
        FilterCase{"Tags", R"({"tags":["mode","cpu_load"]})", std::nullopt, std::nullopt, {"mode", "cpu_load"},
                   Failure::None, nullptr},
        FilterCase{"FromAsNumber", R"({"from":1709632800})", std::nullopt, std::nullopt, {}, Failure::UnexpectedType,
                   "from"},
        FilterCase{"FromNotDecimal", R"({"from":"yesterday"})", std::nullopt, std::nullopt, {},
                   Failure::UnexpectedValue, "from"},
        FilterCase{"LargestBound", R"({"to":"9223372036854775"})", std::nullopt, 9223372036854775, {}, Failure::None,
                   nullptr},
        FilterCase{"BoundBeyondMilliseconds", R"({"to":"9223372036854775807"})", std::nullopt, std::nullopt, {},
                   Failure::UnexpectedValue, "to"},
        FilterCase{"NegativeBoundBeyondMilliseconds", R"({"from":"-9223372036854776"})", std::nullopt, std::nullopt,
                   {}, Failure::UnexpectedValue, "from"},
        FilterCase{"ToAsBoolean", R"({"to":true})", std::nullopt, std::nullopt, {}, Failure::UnexpectedType, "to"},
        FilterCase{"TagsNotArray", R"({"tags":"mode"})", std::nullopt, std::nullopt, {}, Failure::UnexpectedType,
                   "tags"},
        FilterCase{"TagNotText", R"({"tags":["mode",{"x":1}]})", std::nullopt, std::nullopt, {},
                   Failure::UnexpectedType, "tags > 1"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(TelemetryFilterJsonValue, RequiresAnObject)
{
    EXPECT_THROW(FromJsonConverter<TelemetryFilter>::get(QJsonValue(QStringLiteral("x"))),
                 exception::json::UnexpectedType);
    // An empty object is a valid filter: missing tags read as an empty list, the same as
    // "tags":[].
    EXPECT_TRUE(FromJsonConverter<TelemetryFilter>::get(QJsonValue(QJsonObject())).tags.empty());
}

} // namespace
} // namespace qel::archive::dao::tests
