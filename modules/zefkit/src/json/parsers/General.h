#pragma once

// Readers and writers of numbers, bool, 64-bit integers, std::string and QByteArray.

#include "json/ConverterBase.h"

#include <QByteArray>
#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace json {

// Read from a JSON number; bool and long long have readers of their own.
template <class T>
inline constexpr bool ParseAsNumber =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, long long>;

// Read from a String of decimal digits, so no precision is lost in a double.
template <class T>
inline constexpr bool IsSignedBigInt = std::is_same_v<T, long long>;

namespace detail {

inline QString numberText(double number)
{
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// True when the whole number whole (already truncated) is a value of the integer type T.
template <class T>
bool fitsInteger(double whole)
{
    static_assert(std::is_integral_v<T>);
    if (!std::isfinite(whole)) {
        return false;
    }
    // 2^digits is exact in a double; T's maximum is 2^digits - 1.
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lower = std::is_signed_v<T> ? -upper : 0.0;
    return whole >= lower && whole < upper;
}

[[noreturn]] inline void throwNumberOutOfRange(double number)
{
    BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(numberText(number)));
}

}  // namespace detail
}  // namespace json

template <class T>
struct FromJsonConverter<T, std::enable_if_t<json::ParseAsNumber<T>, T>>
{
    // Integers are truncated toward zero; a number the type cannot hold
    // (NaN and infinity included) is an error, never a wrapped value.
    static T get(const QJsonValue& value)
    {
        if (!value.isDouble()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::Double, value.type()));
        }
        const double number = value.toDouble();
        if constexpr (std::is_floating_point_v<T>) {
            if constexpr (sizeof(T) < sizeof(double)) {
                if (std::isfinite(number) && std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
                    json::detail::throwNumberOutOfRange(number);
                }
            }
            return static_cast<T>(number);
        } else {
            const double whole = std::trunc(number);
            if (!json::detail::fitsInteger<T>(whole)) {
                json::detail::throwNumberOutOfRange(number);
            }
            return static_cast<T>(whole);
        }
    }
};

template <class T>
struct ToJsonConverter<T, std::enable_if_t<json::ParseAsNumber<T>, T>>
{
    static QJsonValue convert(const T& value)
    {
        return QJsonValue(static_cast<double>(value));
    }
};

template <>
struct FromJsonConverter<bool>
{
    // A number counts as true when it is a whole non-zero number in the int range.
    static bool get(const QJsonValue& value)
    {
        if (value.isBool()) {
            return value.toBool();
        }
        if (value.isDouble()) {
            const double number = value.toDouble();
            return number == std::trunc(number) && json::detail::fitsInteger<int>(number) && number != 0.0;
        }
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(
            QStringLiteral("QJsonValue::Bool|QJsonValue::Double"), exception::json::UnexpectedType::toString(value.type())));
    }
};

template <>
struct ToJsonConverter<bool>
{
    static QJsonValue convert(bool value)
    {
        return QJsonValue(value);
    }
};

template <class T>
struct FromJsonConverter<T, std::enable_if_t<json::IsSignedBigInt<T>, T>>
{
    static T get(const QJsonValue& value)
    {
        if (!value.isString()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::String, value.type()));
        }
        const QString text = value.toString();
        bool ok = false;
        const T number = text.toLongLong(&ok, 10);
        if (!ok) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(text));
        }
        return number;
    }
};

template <class T>
struct ToJsonConverter<T, std::enable_if_t<json::IsSignedBigInt<T>, T>>
{
    static QJsonValue convert(const T& value)
    {
        return QJsonValue(QString::number(value, 10));
    }
};

template <>
struct FromJsonConverter<std::string>
{
    // A Bool or a number is taken as its text ("true", "5", "2.5").
    static std::string get(const QJsonValue& value)
    {
        if (value.isBool() || value.isDouble() || value.isString()) {
            return strings::toUtf8(value.toVariant().toString());
        }
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(
            QStringLiteral("QJsonValue::Bool|QJsonValue::Double|QJsonValue::String"),
            exception::json::UnexpectedType::toString(value.type())));
    }
};

template <>
struct ToJsonConverter<std::string>
{
    static QJsonValue convert(const std::string& value)
    {
        return QJsonValue(QString::fromUtf8(value.data(), static_cast<int>(value.size())));
    }
};

template <>
struct FromJsonConverter<QByteArray>
{
    // Base64 text; characters outside the alphabet are skipped.
    static QByteArray get(const QJsonValue& value)
    {
        if (!value.isString()) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::String, value.type()));
        }
        return QByteArray::fromBase64(value.toString().toLatin1());
    }
};

template <>
struct ToJsonConverter<QByteArray>
{
    static QJsonValue convert(const QByteArray& value)
    {
        return QJsonValue(QString::fromLatin1(value.toBase64()));
    }
};
