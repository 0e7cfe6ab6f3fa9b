/*
 * Declares the conversion of a date list to and from a JSON object; writing can drop days, so
 * reading back may give fewer.
 */
#pragma once

#include "core/archive/DatesInfo.h"
#include "core/archive/SegmentDateVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::DatesInfo>
{
    static QJsonValue convert(const qel::archive::core::DatesInfo& value);
};

template <>
struct FromJsonConverter<qel::archive::core::DatesInfo>
{
    static qel::archive::core::DatesInfo get(const QJsonValue& value);
};
