/*
 * Declares the JSON converters for the recording-interval query, so it can be sent and read as one
 * JSON object.
 */
#pragma once

#include "core/archive/SegmentsFilter.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SegmentsFilter>
{
    static QJsonValue convert(const qel::archive::core::SegmentsFilter& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SegmentsFilter>
{
    static qel::archive::core::SegmentsFilter get(const QJsonValue& value);
};
