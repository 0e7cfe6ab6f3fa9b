/*
 * Compares classification events and converts them to and from JSON. Both comparisons go through
 * the header's tie, so a field added there counts in them at once. The JSON members are named
 * separately in convert and get, which must stay in step.
 */
#include "core/tracks/ClassificationEvent.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

namespace qelcore {

bool operator==(const ClassificationEvent& a, const ClassificationEvent& b)
{
    return tie(a) == tie(b);
}

bool operator!=(const ClassificationEvent& a, const ClassificationEvent& b)
{
    return !(a == b);
}

} // namespace qelcore

using qelcore::ClassificationEvent;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;

QJsonValue ToJsonConverter<ClassificationEvent>::convert(const ClassificationEvent& event)
{
    QJsonObject object;
    object.insert(QStringLiteral("object_class"), json::toJson(event.objectClass));
    object.insert(QStringLiteral("timestamp"), event.timestamp.toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("unit_type"), json::toJson(event.unitType));
    return object;
}

ClassificationEvent FromJsonConverter<ClassificationEvent>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    ClassificationEvent event;
    // An absent member gives UNDEFINED, so an event holding just a timestamp still loads.
    event.objectClass =
        json::fromObjectWithDefault<ObjectClass::Value>(object, QStringLiteral("object_class"), ObjectClass::UNDEFINED);
    // Keeps an absent time apart from a malformed one: without the member the timestamp stays
    // null, while a JSON null counts as present and goes to the parser.
    if (object.contains(QStringLiteral("timestamp"))) {
        event.timestamp =
            json::fromObjectWithFormat<QDateTime>(object, QStringLiteral("timestamp"), Qt::ISODateWithMs);
    }
    event.unitType =
        json::fromObjectWithDefault<DeviceUnitType::Value>(object, QStringLiteral("unit_type"), DeviceUnitType::UNDEFINED);
    return event;
}
