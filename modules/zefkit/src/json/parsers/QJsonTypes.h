/*
 * Strict readers and plain writers for whole JSON objects and arrays. The container converters
 * read through them first, so a value of the wrong kind stops there with a type error.
 */
#pragma once

#include "json/ConverterBase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

template <>
struct FromJsonConverter<QJsonObject>
{
    static QJsonObject get(const QJsonValue& value)
    {
        /* Needed because toObject() answers an empty object for a null or a number, which would
           pass for real but empty input. */
        if (!value.isObject()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::Object, value.type()));
        }
        return value.toObject();
    }
};

template <>
struct ToJsonConverter<QJsonObject>
{
    static QJsonValue convert(const QJsonObject& value)
    {
        return QJsonValue(value);
    }
};

template <>
struct FromJsonConverter<QJsonArray>
{
    static QJsonArray get(const QJsonValue& value)
    {
        if (!value.isArray()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::Array, value.type()));
        }
        return value.toArray();
    }
};

template <>
struct ToJsonConverter<QJsonArray>
{
    static QJsonValue convert(const QJsonArray& value)
    {
        return QJsonValue(value);
    }
};
