/*
 * Declares the JSON converters for a stored source and brings in those for its camera streams,
 * needed to convert the vector of them.
 */
#pragma once

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceCameraStreamSettingsVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourceSettings>
{
    static QJsonValue convert(const qel::archive::core::SourceSettings& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourceSettings>
{
    static qel::archive::core::SourceSettings get(const QJsonValue& value);
};
