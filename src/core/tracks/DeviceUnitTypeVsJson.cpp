/*
 * Stores a map of per-unit flags as a JSON object and reads it back, with the unit's key text as
 * member name in both directions, so renaming an enumerator makes objects written earlier
 * unreadable.
 */
#include "core/tracks/DeviceUnitTypeVsJson.h"

#include "json/JsonConverter.h"
#include "qttypes/MetaEnum.h"

#include <QJsonObject>

using qelcore::DeviceUnitType;

QJsonValue ToJsonConverter<std::map<DeviceUnitType::Value, bool>>::convert(
    const std::map<DeviceUnitType::Value, bool>& flags)
{
    QJsonObject object;
    for (const auto& [value, flag] : flags)
        object.insert(DeviceUnitType::toQString(value), flag);
    return object;
}

std::map<DeviceUnitType::Value, bool> FromJsonConverter<std::map<DeviceUnitType::Value, bool>>::get(
    const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    std::map<DeviceUnitType::Value, bool> flags;
    for (auto member = object.begin(); member != object.end(); ++member) {
        // {"RADAR": true, "CAMERA": 1} gives RADAR true and CAMERA false: a member that is not a
        // boolean still makes an entry.
        flags[qt::metaEnumFromString<DeviceUnitType::Value>(member.key())] =
            member.value().isBool() && member.value().toBool();
    }
    return flags;
}
