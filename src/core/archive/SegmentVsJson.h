/*
 * Declares the JSON converters for one recording interval, which the converters for interval lists
 * need for their elements.
 */
#pragma once

#include "core/archive/Segment.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::segments::Segment>
{
    static QJsonValue convert(const qel::archive::core::segments::Segment& value);
};

template <>
struct FromJsonConverter<qel::archive::core::segments::Segment>
{
    static qel::archive::core::segments::Segment get(const QJsonValue& value);
};
