/*
 * Checks the JSON form of the detector records: a round trip of a full preset through bytes, a
 * table of reading cases, and the list and current-preset records. In the table a case with a
 * preset expects that value, and a case without one expects UnexpectedType carrying the path to
 * the bad member.
 */
#include "core/video/detector/client/DetectorPresetVsJson.h"

#include "qttypes/Exceptions.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace detector_preset_json_test {

using qel::video::detector::core::DetectorCurrentPresetData;
using qel::video::detector::core::DetectorPreset;
using qel::video::detector::core::DetectorPresetsData;

QJsonValue parse(const std::string& json)
{
    // A JSON document is parsed here with an array on top, so that a bare value can be tested too:
    // "3" becomes [3] and its element 0 is the number 3.
    return QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]")).array().at(0);
}

TEST(DetectorPresetJson, PresetKeepsNonAsciiTextsAndBothPipelinesInOrder)
{
    // The input pipeline is deliberately unsorted, so a conversion that sorted its elements would
    // fail the comparison below.
    const DetectorPreset preset{"пресет-1", "Ночь ☾", "Détection à l'entrée", {"вход", "b", "a"}, {"z", "ü"}};
    const QJsonValue written = ToJsonConverter<DetectorPreset>::convert(preset);
    EXPECT_EQ(written.toObject().value("name").toString(), QStringLiteral("Ночь ☾"));
    // QJsonObject::keys() returns sorted keys, hence the alphabetical order here.
    EXPECT_EQ(written.toObject().keys(),
              (QStringList{"description", "id", "name", "pipeline_in", "pipeline_out"}));
    // Going through bytes covers the UTF-8 encoding as well as the values in memory.
    const QByteArray bytes = QJsonDocument(written.toObject()).toJson();
    EXPECT_TRUE(FromJsonConverter<DetectorPreset>::get(QJsonDocument::fromJson(bytes).object()) == preset);
}

struct ReadCase
{
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string json;
    std::optional<DetectorPreset> preset;
    // Compared when reading fails; empty when the value itself is not an object.
    std::string keyPath;
};

// GoogleTest finds this operator through the argument's namespace and prints the case's name on a
// failure.
std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << c.name;
}

class DetectorPresetRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(DetectorPresetRead, ReadsOptionalMembersOrFailsWithTheKeyPath)
{
    const auto& c = GetParam();
    if (c.preset) {
        EXPECT_TRUE(FromJsonConverter<DetectorPreset>::get(parse(c.json)) == *c.preset);
        return;
    }
    try {
        FromJsonConverter<DetectorPreset>::get(parse(c.json));
        FAIL() << "no error for " << c.json;
    } catch (const exception::json::UnexpectedType& error) {
        // Null when the error carries no key, which then compares as the empty path.
        const QString* path = boost::get_error_info<exception::json::JsonKey>(error);
        EXPECT_EQ(path != nullptr ? path->toStdString() : std::string(), c.keyPath) << error.what();
    }
}

// In "pipeline_out > 1" the 1 is the index from zero: in ["a", {}] the object is element 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, DetectorPresetRead,
    ::testing::Values(ReadCase{"Empty", "{}", DetectorPreset{}, ""},
                      ReadCase{"Nulls", R"({"id": null, "pipeline_in": null})", DetectorPreset{}, ""},
                      ReadCase{"NumberAsText", R"({"id": 5, "pipeline_out": ["a"]})", DetectorPreset{"5", "", "", {}, {"a"}}, ""},
                      ReadCase{"NotObject", "[]", std::nullopt, ""},
                      ReadCase{"PipelineNotArray", R"({"pipeline_in": "a"})", std::nullopt, "pipeline_in"},
                      ReadCase{"PipelineElement", R"({"pipeline_out": ["a", {}]})", std::nullopt, "pipeline_out > 1"},
                      ReadCase{"NameObject", R"({"name": {}})", std::nullopt, "name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectorPresetJson, ListAndCurrentPresetRecords)
{
    EXPECT_TRUE(FromJsonConverter<DetectorPresetsData>::get(parse("{}")).presets.empty());
    const auto list = FromJsonConverter<DetectorPresetsData>::get(parse(R"({"presets": [{"id": "a"}, {"id": "b"}]})"));
    ASSERT_EQ(list.presets.size(), 2U);
    EXPECT_EQ(list.presets[1].id, "b");
    EXPECT_EQ(ToJsonConverter<DetectorPresetsData>::convert(list).toObject().value("presets").toArray().size(), 2);
    EXPECT_EQ(FromJsonConverter<DetectorCurrentPresetData>::get(parse("{}")).currentPreset, "");
    EXPECT_EQ(ToJsonConverter<DetectorCurrentPresetData>::convert({"ü"}), parse(R"({"current_preset": "ü"})"));
    EXPECT_THROW(FromJsonConverter<DetectorCurrentPresetData>::get(parse("3")), exception::json::UnexpectedType);
    // Null is accepted for a member but not for the record itself.
    EXPECT_THROW(FromJsonConverter<DetectorPresetsData>::get(parse("null")), exception::json::UnexpectedType);
}

} // namespace detector_preset_json_test
