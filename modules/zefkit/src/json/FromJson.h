#pragma once

// Reading one member of a JSON object: required, optional, with a default, or
// as a date in a given format. Every reader puts its key in front of the key
// path of an error raised while the member's value is converted.

#include "json/ConverterBase.h"
#include "json/parsers/QDate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>

namespace json {
namespace detail {

template <class T>
struct IsOptional : std::false_type
{
};

template <class U>
struct IsOptional<std::optional<U>> : std::true_type
{
};

}  // namespace detail

// Required member: absent throws exception::json::MissingNode (naming the key
// once); null goes to the converter. For std::optional<U> an absent or null
// member gives the empty optional and never MissingNode.
template <class T>
T fromObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if constexpr (detail::IsOptional<T>::value) {
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return withKeyPath(key, [&value]() { return T(FromJsonConverter<typename T::value_type>::get(value)); });
    } else {
        if (value.isUndefined()) {
            BOOST_THROW_EXCEPTION(exception::json::MissingNode(key));
        }
        return withKeyPath(key, [&value]() { return FromJsonConverter<T>::get(value); });
    }
}

// Absent or null gives a copy of the default; a present value of the wrong type is an error.
template <class T>
T fromObjectWithDefault(const QJsonObject& object, const QString& key, const T& defaultValue)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return defaultValue;
    }
    return withKeyPath(key, [&value]() { return FromJsonConverter<T>::get(value); });
}

// Required date or date-time member in the given format (for example Qt::ISODateWithMs).
template <class Type, class Format>
Type fromObjectWithFormat(const QJsonObject& object, const QString& key, const Format& format)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        BOOST_THROW_EXCEPTION(exception::json::MissingNode(key));
    }
    return withKeyPath(key, [&value, &format]() { return FromJsonConverterWithFormat<Type, Format>::get(value, format); });
}

}  // namespace json
