#pragma once

// Enumeration values: read from their meta-enum key text or from a number,
// written as their key text.

#include "json/ConverterBase.h"
#include "json/parsers/General.h"
#include "qttypes/MetaEnum.h"

#include <QJsonValue>
#include <QMetaEnum>
#include <QString>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace json {
namespace detail {

// An enumeration with a fixed underlying type can be list-initialised from it (C++17).
template <class E, class = void>
struct HasFixedUnderlyingType : std::false_type
{
};

template <class E>
struct HasFixedUnderlyingType<E, std::void_t<decltype(E{std::declval<std::underlying_type_t<E>>()})>>
    : std::true_type
{
};

// True when whole is a value the enumeration type E can hold. Without a fixed
// underlying type that is only the smallest bit-field covering its enumerators;
// anything else would be undefined behaviour.
template <class E>
bool fitsEnumeration(double whole)
{
    using Underlying = std::underlying_type_t<E>;
    if (!fitsInteger<Underlying>(whole)) {
        return false;
    }
    if constexpr (HasFixedUnderlyingType<E>::value) {
        return true;
    } else {
        const QMetaEnum metaEnum = QMetaEnum::fromType<E>();
        long long smallest = 0;
        long long largest = 0;
        for (int i = 0; i < metaEnum.keyCount(); ++i) {
            smallest = std::min<long long>(smallest, metaEnum.value(i));
            largest = std::max<long long>(largest, metaEnum.value(i));
        }
        // Smallest 2^bits with largest < 2^bits and, for negative enumerators, -2^bits <= smallest.
        long long bound = 1;
        while (bound <= largest || (smallest < 0 && -bound > smallest)) {
            bound *= 2;
        }
        const double lower = smallest < 0 ? -static_cast<double>(bound) : 0.0;
        return whole >= lower && whole < static_cast<double>(bound);
    }
}

}  // namespace detail
}  // namespace json

template <class T>
struct FromJsonConverter<T, std::enable_if_t<std::is_enum_v<T>, T>>
{
    // A number is taken as the value whether or not an enumerator has it, as
    // long as the type can hold it.
    static T get(const QJsonValue& value)
    {
        if (value.isDouble()) {
            const double number = value.toDouble();
            const double whole = std::trunc(number);
            if (!json::detail::fitsEnumeration<T>(whole)) {
                json::detail::throwNumberOutOfRange(number);
            }
            return static_cast<T>(static_cast<std::underlying_type_t<T>>(whole));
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
