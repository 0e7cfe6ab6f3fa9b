/*
 * Compares detector presets and converts the three preset records to and from JSON objects. Each
 * reader first requires the value itself to be an object and then takes its members with an empty
 * default. A member of an unsuitable kind throws instead of falling back to that default. The
 * preset list goes through the generic vector conversion, which uses the preset converters here
 * for its elements.
 */
#include "core/video/detector/client/DetectorPresetVsJson.h"

#include <tuple>

namespace qel::video::detector::core {

bool DetectorPreset::operator==(const DetectorPreset& other) const
{
    // std::tie compares references, so nothing is copied. A new field has to be added to both
    // ties, or presets that differ in it alone would compare equal.
    return std::tie(id, name, description, pipelineIn, pipelineOut)
           == std::tie(other.id, other.name, other.description, other.pipelineIn, other.pipelineOut);
}

bool DetectorPreset::operator!=(const DetectorPreset& other) const
{
    return !(*this == other);
}

} // namespace qel::video::detector::core

using qel::video::detector::core::DetectorCurrentPresetData;
using qel::video::detector::core::DetectorPreset;
using qel::video::detector::core::DetectorPresetsData;

QJsonValue ToJsonConverter<DetectorPreset>::convert(const DetectorPreset& preset)
{
    return QJsonObject{{QStringLiteral("id"), json::toJson(preset.id)},
                       {QStringLiteral("name"), json::toJson(preset.name)},
                       {QStringLiteral("description"), json::toJson(preset.description)},
                       {QStringLiteral("pipeline_in"), json::toJson(preset.pipelineIn)},
                       {QStringLiteral("pipeline_out"), json::toJson(preset.pipelineOut)}};
}

DetectorPreset FromJsonConverter<DetectorPreset>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    DetectorPreset preset;
    // A number is accepted as text, so {"id": 5} gives "5", while an object here throws.
    preset.id = json::fromObjectWithDefault<std::string>(object, QStringLiteral("id"), {});
    preset.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    preset.description = json::fromObjectWithDefault<std::string>(object, QStringLiteral("description"), {});
    // A single text is not taken as a list of one: {"pipeline_in": "a"} throws. The order of the
    // elements is kept.
    preset.pipelineIn = json::fromObjectWithDefault<std::vector<std::string>>(object, QStringLiteral("pipeline_in"), {});
    preset.pipelineOut = json::fromObjectWithDefault<std::vector<std::string>>(object, QStringLiteral("pipeline_out"), {});
    return preset;
}

QJsonValue ToJsonConverter<DetectorPresetsData>::convert(const DetectorPresetsData& data)
{
    return QJsonObject{{QStringLiteral("presets"), json::toJson(data.presets)}};
}

DetectorPresetsData FromJsonConverter<DetectorPresetsData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // One bad preset fails the whole list: {"presets": [{"id": {}}]} throws and does not skip the
    // element.
    return {json::fromObjectWithDefault<std::vector<DetectorPreset>>(object, QStringLiteral("presets"), {})};
}

QJsonValue ToJsonConverter<DetectorCurrentPresetData>::convert(const DetectorCurrentPresetData& data)
{
    return QJsonObject{{QStringLiteral("current_preset"), json::toJson(data.currentPreset)}};
}

DetectorCurrentPresetData FromJsonConverter<DetectorCurrentPresetData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return {json::fromObjectWithDefault<std::string>(object, QStringLiteral("current_preset"), {})};
}
