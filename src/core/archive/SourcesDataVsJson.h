/*
 * Declares the JSON converters for the source list and includes the element's converters, which
 * the vector conversion needs.
 */
#pragma once

#include "core/archive/SourcesData.h"
#include "core/archive/SourceDataVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourcesData>
{
    static QJsonValue convert(const qel::archive::core::SourcesData& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourcesData>
{
    static qel::archive::core::SourcesData get(const QJsonValue& value);
};
