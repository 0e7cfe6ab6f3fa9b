#pragma once

#include "core/tracks/DeviceUnitType.h"
#include "core/tracks/ObjectClass.h"
#include "json/ConverterBase.h"

#include <QDateTime>
#include <QJsonValue>

#include <tuple>

namespace qelcore {

// One object class reported for a track by one unit.
struct ClassificationEvent
{
    ObjectClass::Value objectClass = ObjectClass::UNDEFINED;
    DeviceUnitType::Value unitType = DeviceUnitType::UNDEFINED;
    QDateTime timestamp;
};

bool operator==(const ClassificationEvent& a, const ClassificationEvent& b);
bool operator!=(const ClassificationEvent& a, const ClassificationEvent& b);

// Object class, timestamp and unit type, in that order.
inline std::tuple<const ObjectClass::Value&, const QDateTime&, const DeviceUnitType::Value&>
tie(const ClassificationEvent& event)
{
    return std::tie(event.objectClass, event.timestamp, event.unitType);
}

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::ClassificationEvent>
{
    static QJsonValue convert(const qelcore::ClassificationEvent& event);
};

// "object_class" and "unit_type" default to UNDEFINED; an absent "timestamp"
// leaves the null time, a present one must be ISO 8601 text with milliseconds.
template <>
struct FromJsonConverter<qelcore::ClassificationEvent>
{
    static qelcore::ClassificationEvent get(const QJsonValue& value);
};
