#pragma once

// The two converter templates every JSON form goes through, and the key-path
// step that readers apply to errors of nested readers.

#include "qttypes/Exceptions.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

// Turns a JSON value into a T. A record specialises it fully beside its own
// definition; generic versions are partial specialisations selected by
// std::enable_if_t<trait, T> in the second parameter.
template <class T, class Selector = T>
struct FromJsonConverter;

// Turns a T into a JSON value; same shape as FromJsonConverter.
template <class T, class Selector = T>
struct ToJsonConverter;

namespace json {

// Required member of an object (defined in json/FromJson.h); declared here for
// the container readers.
template <class T>
T fromObject(const QJsonObject& object, const QString& key);

// Puts part (a member key or an element index) in front of the error's key path.
inline void prependKeyPath(boost::exception& error, const QString& part)
{
    if (const QString* path = boost::get_error_info<exception::json::JsonKey>(error)) {
        error << exception::json::JsonKey(part + QStringLiteral(" > ") + *path);
    } else {
        error << exception::json::JsonKey(part);
    }
}

// Runs read(); an error carrying details leaves with part in front of its key
// path (the same object is rethrown), any other error passes unchanged.
template <class Read>
decltype(auto) withKeyPath(const QString& part, Read&& read)
{
    try {
        return std::forward<Read>(read)();
    } catch (boost::exception& error) {
        prependKeyPath(error, part);
        throw;
    }
}

// JSON form of a value through its ToJsonConverter.
template <class T>
QJsonValue toJson(const T& value)
{
    return ToJsonConverter<T>::convert(value);
}

// JSON form of an optional value: null when it is empty.
template <class T>
QJsonValue toJsonOrNull(const std::optional<T>& value)
{
    return value ? ToJsonConverter<T>::convert(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace json
