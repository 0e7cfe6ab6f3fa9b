/*
 * Declares the JSON converters for one recorded camera stream; the converters for a stored source
 * use them for each element of its stream list.
 */
#pragma once

#include "core/archive/SourceCameraStreamSettings.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourceCameraStreamSettings>
{
    static QJsonValue convert(const qel::archive::core::SourceCameraStreamSettings& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourceCameraStreamSettings>
{
    static qel::archive::core::SourceCameraStreamSettings get(const QJsonValue& value);
};
