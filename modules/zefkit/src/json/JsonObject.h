#pragma once

// Member readers (json::fromObject, json::fromObjectWithDefault,
// json::fromObjectWithFormat) and the message objects {"type", "data"} / {"data"}.

#include "json/FromJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>
#include <QString>

#include <type_traits>
#include <utility>

namespace json {

// {"type": type, "data": JSON form of data}; a date-time is its ISO 8601 text
// to the second, an enumeration value its key text.
template <class T>
QJsonObject toDataObject(const QString& type, T&& data)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("data"), ToJsonConverter<std::decay_t<T>>::convert(data));
    return object;
}

// {"data": JSON form of data}.
template <class T>
QJsonObject toDataObject(T&& data)
{
    QJsonObject object;
    object.insert(QStringLiteral("data"), ToJsonConverter<std::decay_t<T>>::convert(data));
    return object;
}

}  // namespace json
