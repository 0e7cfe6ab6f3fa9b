#pragma once

#include "tav.meta.core/TypeSchema.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// Every reader requires an object; a text is also read from a number or a
// boolean; lists default to empty when absent or null. Writers write every key.

// {"name"}; "name" defaults to "".
template <>
struct ToJsonConverter<tav::meta::core::Parameter>
{
    static QJsonValue convert(const tav::meta::core::Parameter& parameter);
};

template <>
struct FromJsonConverter<tav::meta::core::Parameter>
{
    static tav::meta::core::Parameter get(const QJsonValue& value);
};

// {"name", "params"}; "name" is required.
template <>
struct ToJsonConverter<tav::meta::core::Signature>
{
    static QJsonValue convert(const tav::meta::core::Signature& signature);
};

template <>
struct FromJsonConverter<tav::meta::core::Signature>
{
    static tav::meta::core::Signature get(const QJsonValue& value);
};

// A method and a signal are their signature's object.
template <>
struct ToJsonConverter<tav::meta::core::Method>
{
    static QJsonValue convert(const tav::meta::core::Method& method);
};

template <>
struct FromJsonConverter<tav::meta::core::Method>
{
    static tav::meta::core::Method get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<tav::meta::core::Signal>
{
    static QJsonValue convert(const tav::meta::core::Signal& signal);
};

template <>
struct FromJsonConverter<tav::meta::core::Signal>
{
    static tav::meta::core::Signal get(const QJsonValue& value);
};

// {"name"}; "name" defaults to "".
template <>
struct ToJsonConverter<tav::meta::core::Property>
{
    static QJsonValue convert(const tav::meta::core::Property& property);
};

template <>
struct FromJsonConverter<tav::meta::core::Property>
{
    static tav::meta::core::Property get(const QJsonValue& value);
};

// {"type", "methods", "signals", "properties"}; "type" is required.
template <>
struct ToJsonConverter<tav::meta::core::TypeSchema>
{
    static QJsonValue convert(const tav::meta::core::TypeSchema& schema);
};

template <>
struct FromJsonConverter<tav::meta::core::TypeSchema>
{
    static tav::meta::core::TypeSchema get(const QJsonValue& value);
};
