#pragma once

// Dates and date-times as JSON strings in a Qt::DateFormat; ISO 8601 to the
// second unless a format is given. The empty text stands for a null date.
// Date-times are read as UTC whatever the host's zone: a text without an offset
// holds UTC fields, one with an offset gives the same instant in UTC.

#include "json/ConverterBase.h"
#include "json/parsers/QString.h"

#include <QDate>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <type_traits>

namespace json {

// The date-time of text in format, marked Qt::UTC; invalid when the text does not parse.
QDateTime utcDateTimeFromString(const QString& text, Qt::DateFormat format);

}  // namespace json

template <class Type, class Format>
struct FromJsonConverterWithFormat;

template <class Type>
struct FromJsonConverterWithFormat<Type, Qt::DateFormat>
{
    static_assert(std::is_same_v<Type, QDate> || std::is_same_v<Type, QDateTime>,
                  "dates are read as QDate or QDateTime");

    static Type get(const QJsonValue& value, const Qt::DateFormat& format)
    {
        const QString text = FromJsonConverter<QString>::get(value);
        if (text.isEmpty()) {
            return Type();
        }
        Type result;
        if constexpr (std::is_same_v<Type, QDateTime>) {
            result = json::utcDateTimeFromString(text, format);
        } else {
            result = QDate::fromString(text, format);
        }
        if (!result.isValid()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(text));
        }
        return result;
    }
};

template <>
struct FromJsonConverter<QDate>
{
    static QDate get(const QJsonValue& value)
    {
        return FromJsonConverterWithFormat<QDate, Qt::DateFormat>::get(value, Qt::ISODate);
    }
};

template <>
struct FromJsonConverter<QDateTime>
{
    static QDateTime get(const QJsonValue& value)
    {
        return FromJsonConverterWithFormat<QDateTime, Qt::DateFormat>::get(value, Qt::ISODate);
    }
};

// An invalid date or date-time is written as the empty text.
template <>
struct ToJsonConverter<QDate>
{
    static QJsonValue convert(const QDate& value)
    {
        return QJsonValue(value.toString(Qt::ISODate));
    }
};

template <>
struct ToJsonConverter<QDateTime>
{
    static QJsonValue convert(const QDateTime& value)
    {
        return QJsonValue(value.toString(Qt::ISODate));
    }
};
