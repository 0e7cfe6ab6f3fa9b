#pragma once

#include "tav.meta.core/ObjectData.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// One flat object: the keys of the type schema ("type" required, "methods",
// "signals", "properties") beside "id", "name" and "property_values", an array
// of {"first": name, "second": value} in which the first occurrence of a name wins.
template <>
struct ToJsonConverter<tav::meta::core::ObjectData>
{
    static QJsonValue convert(const tav::meta::core::ObjectData& data);
};

template <>
struct FromJsonConverter<tav::meta::core::ObjectData>
{
    static tav::meta::core::ObjectData get(const QJsonValue& value);
};

// {"periphery_units": [ObjectData...]}; the list is required.
template <>
struct ToJsonConverter<tav::meta::core::ObjectsData>
{
    static QJsonValue convert(const tav::meta::core::ObjectsData& objects);
};

template <>
struct FromJsonConverter<tav::meta::core::ObjectsData>
{
    static tav::meta::core::ObjectsData get(const QJsonValue& value);
};
