/*
 * Declares the JSON converters for a recorded day; include it wherever a Date is converted, so
 * that these specializations are found.
 */
#pragma once

#include "core/archive/SegmentDate.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::segments::Date>
{
    static QJsonValue convert(const qel::archive::core::segments::Date& value);
};

template <>
struct FromJsonConverter<qel::archive::core::segments::Date>
{
    static qel::archive::core::segments::Date get(const QJsonValue& value);
};
