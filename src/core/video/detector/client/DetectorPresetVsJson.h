#pragma once

#include "core/video/detector/client/DetectorPreset.h"

#include "json/JsonConverter.h"

// {"id", "name", "description", "pipeline_in", "pipeline_out"}: all written; each optional when read
// (absent or null gives "" or an empty list).
template <>
struct ToJsonConverter<qel::video::detector::core::DetectorPreset>
{
    static QJsonValue convert(const qel::video::detector::core::DetectorPreset& preset);
};

template <>
struct FromJsonConverter<qel::video::detector::core::DetectorPreset>
{
    static qel::video::detector::core::DetectorPreset get(const QJsonValue& value);
};

// {"presets": [...]}; "presets" optional.
template <>
struct ToJsonConverter<qel::video::detector::core::DetectorPresetsData>
{
    static QJsonValue convert(const qel::video::detector::core::DetectorPresetsData& data);
};

template <>
struct FromJsonConverter<qel::video::detector::core::DetectorPresetsData>
{
    static qel::video::detector::core::DetectorPresetsData get(const QJsonValue& value);
};

// {"current_preset": id}; "current_preset" optional.
template <>
struct ToJsonConverter<qel::video::detector::core::DetectorCurrentPresetData>
{
    static QJsonValue convert(const qel::video::detector::core::DetectorCurrentPresetData& data);
};

template <>
struct FromJsonConverter<qel::video::detector::core::DetectorCurrentPresetData>
{
    static qel::video::detector::core::DetectorCurrentPresetData get(const QJsonValue& value);
};
