#include "core/devices/DeviceState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

DeviceState::DeviceState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceState::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString DeviceState::toDisplayString(Value value)
{
    switch (value) {
    case UNDEFINED:
        return tr("Undefined");
    case ON:
        return tr("On");
    case OFF:
        return tr("Off");
    default:
        break;
    }
    return tr("Invalid value");
}

DeviceState::Value DeviceState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
