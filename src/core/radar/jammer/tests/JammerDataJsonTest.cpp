/*
 * Checks the JSON form of a jammer reading through both converters: first a round trip, then a
 * table of malformed texts, each with the exception it must raise. The exceptions carry their
 * details as Boost error info, so the key path and, where one is given, the message are compared
 * as well as the type.
 */
#include "core/radar/jammer/JammerDataVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A JSON document has an array or object at its top, so the text is wrapped in an array and taken
// out again. Text that does not parse gives an undefined value.
QJsonValue parse(const QByteArray& text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

TEST(JammerDataJson, LevelsTravelThereAndBack)
{
    qelcore::JammerData data;
    // Runs from -3.0 to 4.5 in steps of 0.5, all exact in binary, so the levels can be compared
    // without a tolerance.
    for (std::size_t i = 0; i < data.levels.size(); ++i)
        data.levels[i] = 0.5 * static_cast<double>(i) - 3.0;
    const QJsonValue json = ToJsonConverter<qelcore::JammerData>::convert(data);
    ASSERT_TRUE(json.isObject());
    EXPECT_EQ(json.toObject().value("levels").toArray().size(), 16);
    EXPECT_EQ(FromJsonConverter<qelcore::JammerData>::get(json).levels, data.levels);
}

enum class Failure
{
    UnexpectedType,
    MissingNode
};

// A null keyPath means that no key is expected with the exception; a null errorText means that the
// message is not compared.
struct FailureCase
{
    const char* name;
    QByteArray json;
    Failure failure;
    const char* keyPath;
    const char* errorText;
};

class JammerDataJsonFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(JammerDataJsonFailure, Fails)
{
    const auto& c = GetParam();
    try {
        FromJsonConverter<qelcore::JammerData>::get(parse(c.json));
        // Reached only if the converter accepted the malformed text.
        FAIL() << "read " << c.json.constData();
    } catch (const exception::json::MissingNode& e) {
        EXPECT_EQ(c.failure, Failure::MissingNode);
        const auto* key = boost::get_error_info<exception::json::JsonKey>(e);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->toStdString(), c.keyPath);
    } catch (const exception::json::UnexpectedType& e) {
        EXPECT_EQ(c.failure, Failure::UnexpectedType) << e.what();
        const auto* key = boost::get_error_info<exception::json::JsonKey>(e);
        EXPECT_EQ(key ? key->toStdString() : std::string(), c.keyPath ? c.keyPath : "");
        if (c.errorText) {
            const auto* text = boost::get_error_info<exception::json::JsonError>(e);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->toStdString(), c.errorText);
        }
    }
}

// The key path grows with depth: the text at index 4 of the array is reported as "levels > 4".
INSTANTIATE_TEST_SUITE_P(
    Cases, JammerDataJsonFailure,
    ::testing::Values(
        FailureCase{"NotObject", "[1]", Failure::UnexpectedType, nullptr, "Expected QJsonValue::Object, got QJsonValue::Array"},
        FailureCase{"NoLevels", "{}", Failure::MissingNode, "levels", nullptr},
        FailureCase{"ThreeLevels", R"({"levels":[1,2,3]})", Failure::UnexpectedType, "levels",
                    "Array size mismatch, expected=16, actual=3"},
        FailureCase{"LevelsNotArray", R"({"levels":5})", Failure::UnexpectedType, "levels", nullptr},
        FailureCase{"TextLevel", R"({"levels":[0,0,0,0,"x",0,0,0,0,0,0,0,0,0,0,0]})", Failure::UnexpectedType,
                    "levels > 4", "Expected QJsonValue::Double, got QJsonValue::String"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
