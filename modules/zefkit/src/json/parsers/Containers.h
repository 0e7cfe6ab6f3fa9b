#pragma once

// Sequences (arrays), fixed-size arrays, pairs ({"first", "second"}) and
// associative containers (objects whose members are the entries). An error
// inside an element gets the element's index in front of its key path.

#include "json/ConverterBase.h"
#include "json/FromJson.h"
#include "json/parsers/QJsonTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace json {

template <class T>
struct IsStdArray : std::false_type
{
};

template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type
{
};

template <class T>
inline constexpr bool IsStdArrayV = IsStdArray<T>::value;

namespace concepts {

template <class C, class = void>
struct IsAssociativeContainerT : std::false_type
{
};

// Ordered maps only: std::unordered_map is read and written as an array of pairs.
template <class C>
struct IsAssociativeContainerT<C, std::void_t<typename C::key_type, typename C::mapped_type, typename C::key_compare>>
    : std::true_type
{
};

template <class C>
inline constexpr bool IsAssociativeContainer = IsAssociativeContainerT<C>::value;

}  // namespace concepts

namespace detail {

template <class C, class = void>
struct HasPushBack : std::false_type
{
};

template <class C>
struct HasPushBack<C, std::void_t<decltype(std::declval<C&>().push_back(std::declval<typename C::value_type>()))>>
    : std::true_type
{
};

template <class C, class = void>
struct HasReserve : std::false_type
{
};

template <class C>
struct HasReserve<C, std::void_t<decltype(std::declval<C&>().reserve(0))>> : std::true_type
{
};

template <class C, class = void>
struct HasInsertValue : std::false_type
{
};

template <class C>
struct HasInsertValue<C, std::void_t<decltype(std::declval<C&>().insert(std::declval<typename C::value_type>()))>>
    : std::true_type
{
};

template <class C, class = void>
struct HasBeginEnd : std::false_type
{
};

template <class C>
struct HasBeginEnd<C, std::void_t<decltype(std::begin(std::declval<const C&>())), decltype(std::end(std::declval<const C&>()))>>
    : std::true_type
{
};

template <class T>
inline constexpr bool IsTextOrJson = std::is_same_v<T, QString> || std::is_same_v<T, std::string>
    || std::is_same_v<T, QByteArray> || std::is_same_v<T, QJsonArray> || std::is_same_v<T, QJsonObject>;

// Appends at the end; a set or a hash map drops an element whose key it holds.
template <class C, class E>
void append(C& container, E&& element)
{
    if constexpr (HasPushBack<C>::value) {
        container.push_back(std::forward<E>(element));
    } else {
        container.insert(std::forward<E>(element));
    }
}

}  // namespace detail

template <class T>
inline constexpr bool IsSequence = !detail::IsTextOrJson<T> && !IsStdArrayV<T> && !concepts::IsAssociativeContainer<T>
    && detail::HasBeginEnd<T>::value && (detail::HasPushBack<T>::value || detail::HasInsertValue<T>::value);

template <class T>
struct IsPair : std::false_type
{
};

template <class K, class V>
struct IsPair<std::pair<K, V>> : std::true_type
{
};

}  // namespace json

// Sequences: std::vector, QList, QSet, std::unordered_map (an array of pairs), ...
template <class T>
struct FromJsonConverter<T, std::enable_if_t<json::IsSequence<T>, T>>
{
    using Element = std::remove_cv_t<typename T::value_type>;

    static T get(const QJsonValue& value)
    {
        const QJsonArray array = FromJsonConverter<QJsonArray>::get(value);
        T result;
        // A vector read from a large array holds no room it does not use.
        if constexpr (json::detail::HasReserve<T>::value) {
            result.reserve(array.size());
        }
        for (int i = 0; i < array.size(); ++i) {
            json::detail::append(result, json::withKeyPath(QString::number(i), [&array, i]() {
                return FromJsonConverter<Element>::get(array.at(i));
            }));
        }
        return result;
    }
};

template <class T>
struct ToJsonConverter<T, std::enable_if_t<json::IsSequence<T>, T>>
{
    using Element = std::remove_cv_t<typename T::value_type>;

    static QJsonValue convert(const T& value)
    {
        QJsonArray array;
        for (const auto& element : value) {
            array.append(ToJsonConverter<Element>::convert(element));
        }
        return QJsonValue(array);
    }
};

template <class T>
struct FromJsonConverter<T, std::enable_if_t<json::IsStdArrayV<T>, T>>
{
    using Element = typename T::value_type;

    static T get(const QJsonValue& value)
    {
        const QJsonArray array = FromJsonConverter<QJsonArray>::get(value);
        const std::size_t size = std::tuple_size<T>::value;
        if (static_cast<std::size_t>(array.size()) != size) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedType()
                                  << exception::json::JsonError(
                                         QStringLiteral("Array size mismatch, expected=%1, actual=%2")
                                             .arg(QString::number(size), QString::number(array.size()))));
        }
        T result{};
        for (std::size_t i = 0; i < size; ++i) {
            const int index = static_cast<int>(i);
            result[i] = json::withKeyPath(QString::number(index), [&array, index]() {
                return FromJsonConverter<Element>::get(array.at(index));
            });
        }
        return result;
    }
};

template <class T>
struct ToJsonConverter<T, std::enable_if_t<json::IsStdArrayV<T>, T>>
{
    using Element = typename T::value_type;

    static QJsonValue convert(const T& value)
    {
        QJsonArray array;
        for (const auto& element : value) {
            array.append(ToJsonConverter<Element>::convert(element));
        }
        return QJsonValue(array);
    }
};

// The element of a std::unordered_map; a value that is not an object fails on
// the missing "first" rather than with a type error.
template <class K, class V>
struct FromJsonConverter<std::pair<K, V>, std::pair<K, V>>
{
    static std::pair<K, V> get(const QJsonValue& value)
    {
        const QJsonObject object = value.toObject();
        auto first = json::fromObject<std::remove_cv_t<K>>(object, QStringLiteral("first"));
        auto second = json::fromObject<std::remove_cv_t<V>>(object, QStringLiteral("second"));
        return std::pair<K, V>(std::move(first), std::move(second));
    }
};

template <class K, class V>
struct ToJsonConverter<std::pair<K, V>, std::pair<K, V>>
{
    static QJsonValue convert(const std::pair<K, V>& value)
    {
        QJsonObject object;
        object.insert(QStringLiteral("first"), ToJsonConverter<std::remove_cv_t<K>>::convert(value.first));
        object.insert(QStringLiteral("second"), ToJsonConverter<std::remove_cv_t<V>>::convert(value.second));
        return QJsonValue(object);
    }
};

// Ordered maps (in use: std::multimap<std::string, std::string>): an object
// whose members are the entries. An error in an entry is located by the
// entry's position in the object, not by its key.
template <class T>
struct FromJsonConverter<T, std::enable_if_t<json::concepts::IsAssociativeContainer<T>, T>>
{
    using Key = typename T::key_type;
    using Mapped = typename T::mapped_type;

    static T get(const QJsonValue& value)
    {
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        T result;
        int position = 0;
        for (auto member = object.begin(); member != object.end(); ++member, ++position) {
            json::withKeyPath(QString::number(position), [&result, &member]() {
                Key key = FromJsonConverter<Key>::get(QJsonValue(member.key()));
                Mapped mapped = FromJsonConverter<Mapped>::get(member.value());
                result.insert(typename T::value_type(std::move(key), std::move(mapped)));
            });
        }
        return result;
    }
};

// An empty optional is the empty object, not null. The count is written
// whole: cutting it to 32 bits would turn a long duration into another one.
template <>
struct ToJsonConverter<std::optional<std::chrono::seconds>>
{
    static QJsonValue convert(const std::optional<std::chrono::seconds>& value)
    {
        QJsonObject object;
        if (value) {
            object.insert(QStringLiteral("seconds"), static_cast<double>(value->count()));
        }
        return QJsonValue(object);
    }
};
