#pragma once

#include "tav.meta.core/ObjectProperty.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"object", "property"}; both default to "" when absent or null.
template <>
struct ToJsonConverter<tav::meta::core::ObjectProperty>
{
    static QJsonValue convert(const tav::meta::core::ObjectProperty& property);
};

template <>
struct FromJsonConverter<tav::meta::core::ObjectProperty>
{
    static tav::meta::core::ObjectProperty get(const QJsonValue& value);
};

// {"object", "property", "value"}; each defaults to "" when absent or null.
template <>
struct ToJsonConverter<tav::meta::core::ObjectPropertyValue>
{
    static QJsonValue convert(const tav::meta::core::ObjectPropertyValue& property);
};

template <>
struct FromJsonConverter<tav::meta::core::ObjectPropertyValue>
{
    static tav::meta::core::ObjectPropertyValue get(const QJsonValue& value);
};
