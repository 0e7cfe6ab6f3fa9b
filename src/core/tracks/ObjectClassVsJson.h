#pragma once

#include "core/tracks/ObjectClass.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

#include <map>

// An object keyed by the classes' database texts ("car": true, ...).
template <>
struct ToJsonConverter<std::map<qelcore::ObjectClass::Value, bool>>
{
    // A value without a database text throws exception::InvalidValue.
    static QJsonValue convert(const std::map<qelcore::ObjectClass::Value, bool>& flags);
};

// Member names must be database texts (exception::InvalidValue otherwise);
// a member counts as true only when it holds the JSON boolean true.
template <>
struct FromJsonConverter<std::map<qelcore::ObjectClass::Value, bool>>
{
    static std::map<qelcore::ObjectClass::Value, bool> get(const QJsonValue& value);
};
