#include "core/tracks/DeviceUnitType.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

#include <algorithm>

namespace qelcore {

DeviceUnitType::DeviceUnitType(QObject* parent)
    : QObject(parent)
{
}

DeviceUnitType::Value DeviceUnitType::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString DeviceUnitType::toString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString DeviceUnitType::toQString(const Value& value)
{
    return toString(value);
}

QString DeviceUnitType::toDisplayString(Value value)
{
    switch (value) {
    case RADAR:
        return tr("Radar");
    case CAMERA:
        return tr("Camera");
    case COMBINER:
        return tr("Combiner");
    case REMOTE_CLASSIFIER:
        return tr("Remote Classifier");
    case OPERATOR:
        return tr("Operator");
    case UNDEFINED:
        break;
    }
    return tr("Invalid value");
}

std::pair<bool, bool> DeviceUnitType::find(const std::map<Value, bool>& flags, Value value)
{
    const auto it = flags.find(value);
    if (it == flags.end())
        return {false, false};
    return {true, it->second};
}

bool DeviceUnitType::noAnyCheck(const std::map<Value, bool>& flags)
{
    return std::none_of(flags.begin(), flags.end(), [](const auto& entry) { return entry.second; });
}

} // namespace qelcore
