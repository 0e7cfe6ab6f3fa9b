/*
 * Reads and writes QString without coercion: a number, Bool or null is a type error, while the
 * empty text passes, which the date readers rely on.
 */
#pragma once

#include "json/ConverterBase.h"

#include <QJsonValue>
#include <QString>

template <>
struct FromJsonConverter<QString>
{
    static QString get(const QJsonValue& value)
    {
        if (!value.isString()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::String, value.type()));
        }
        return value.toString();
    }
};

template <>
struct ToJsonConverter<QString>
{
    static QJsonValue convert(const QString& value)
    {
        return QJsonValue(value);
    }
};
