#pragma once

// Enumeration values: read from their meta-enum key text or from a number,
// written as their key text.

#include "json/ConverterBase.h"
#include "json/parsers/General.h"
#include "qttypes/MetaEnum.h"

#include <QJsonValue>
#include <QMetaEnum>
#include <QString>

#include <cmath>
#include <type_traits>

namespace json {
namespace detail {

// True when number is the value of one of the enumerators of E: the only numbers an enumeration is read from.
// Any other number, a fraction or one the type could hold without naming an enumerator, would be stored and
// later answered as an empty key text.
template <class E>
bool isEnumeratorValue(double number)
{
    if (number != std::trunc(number) || !fitsInteger<std::underlying_type_t<E>>(number) || !fitsInteger<int>(number)) {
        return false;
    }
    const QMetaEnum metaEnum = QMetaEnum::fromType<E>();
    const int value = static_cast<int>(number);
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        if (metaEnum.value(i) == value) {
            return true;
        }
    }
    return false;
}

}  // namespace detail
}  // namespace json

template <class T>
struct FromJsonConverter<T, std::enable_if_t<std::is_enum_v<T>, T>>
{
    // A number is taken only when it is the value of an enumerator.
    static T get(const QJsonValue& value)
    {
        if (value.isDouble()) {
            const double number = value.toDouble();
            if (!json::detail::isEnumeratorValue<T>(number)) {
                json::detail::throwNumberOutOfRange(number);
            }
            return static_cast<T>(static_cast<std::underlying_type_t<T>>(number));
        }
        if (value.isString()) {
            return qt::metaEnumFromString<T>(value.toString());
        }
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::String, value.type()));
    }
};

template <class T>
struct ToJsonConverter<T, std::enable_if_t<std::is_enum_v<T>, T>>
{
    // A value without a key is written as the empty text.
    static QJsonValue convert(const T& value)
    {
        const char* key = QMetaEnum::fromType<T>().valueToKey(static_cast<int>(value));
        return QJsonValue(key != nullptr ? QString::fromLatin1(key) : QString());
    }
};
