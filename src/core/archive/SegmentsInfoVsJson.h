/*
 * Declares the JSON converters for the interval list and includes the element's converters, which
 * must be visible where the vector is converted.
 */
#pragma once

#include "core/archive/SegmentsInfo.h"
#include "core/archive/SegmentVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SegmentsInfo>
{
    static QJsonValue convert(const qel::archive::core::SegmentsInfo& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SegmentsInfo>
{
    static qel::archive::core::SegmentsInfo get(const QJsonValue& value);
};
