#pragma once

#include "tav.meta.core/Argument.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"name", "value"}: an absent value is written as null. "name" defaults to "";
// "value" absent or null reads as no value, any text (also the empty one) as a value.
template <>
struct ToJsonConverter<tav::meta::core::Argument>
{
    static QJsonValue convert(const tav::meta::core::Argument& argument);
};

template <>
struct FromJsonConverter<tav::meta::core::Argument>
{
    static tav::meta::core::Argument get(const QJsonValue& value);
};
