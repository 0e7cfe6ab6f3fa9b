/*
 * Writes a map of per-class flags as a JSON object and reads it back, using the database texts as
 * member names rather than the enum's key texts.
 */
#include "core/tracks/ObjectClassVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qelcore::ObjectClass;

QJsonValue ToJsonConverter<std::map<ObjectClass::Value, bool>>::convert(const std::map<ObjectClass::Value, bool>& flags)
{
    QJsonObject object;
    for (const auto& [value, flag] : flags)
        object.insert(ObjectClass::toString(value), flag);
    return object;
}

std::map<ObjectClass::Value, bool> FromJsonConverter<std::map<ObjectClass::Value, bool>>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    std::map<ObjectClass::Value, bool> flags;
    // "car": true sets CAR to true and "car": "yes" sets it to false, while a member named "CAR"
    // throws and no map is returned.
    for (auto member = object.begin(); member != object.end(); ++member)
        flags[ObjectClass::fromString(member.key())] = member.value().isBool() && member.value().toBool();
    return flags;
}
