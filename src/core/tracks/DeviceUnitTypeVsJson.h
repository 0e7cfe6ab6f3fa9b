#pragma once

#include "core/tracks/DeviceUnitType.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

#include <map>

// An object keyed by the unit types' key texts ("RADAR": true, ...).
template <>
struct ToJsonConverter<std::map<qelcore::DeviceUnitType::Value, bool>>
{
    static QJsonValue convert(const std::map<qelcore::DeviceUnitType::Value, bool>& flags);
};

// Member names must be key texts (exception::StringParseFailed<QString> otherwise);
// a member counts as true only when it holds the JSON boolean true.
template <>
struct FromJsonConverter<std::map<qelcore::DeviceUnitType::Value, bool>>
{
    static std::map<qelcore::DeviceUnitType::Value, bool> get(const QJsonValue& value);
};
