/*
 * Declares the JSON converters for one reported source, which the source list uses for its
 * elements.
 */
#pragma once

#include "core/archive/SourceData.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourceData>
{
    static QJsonValue convert(const qel::archive::core::SourceData& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourceData>
{
    static qel::archive::core::SourceData get(const QJsonValue& value);
};
