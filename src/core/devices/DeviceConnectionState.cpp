#include "core/devices/DeviceConnectionState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

DeviceConnectionState::DeviceConnectionState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceConnectionState::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString DeviceConnectionState::toDisplayString(Value value)
{
    switch (value) {
    case UNDEFINED:
        return tr("Undefined");
    case DISCONNECTED:
        return tr("Disconnected");
    case CONNECTING:
        return tr("Connecting");
    case CONNECTED:
        return tr("Connected");
    default:
        break;
    }
    return tr("Invalid value");
}

DeviceConnectionState::Value DeviceConnectionState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
