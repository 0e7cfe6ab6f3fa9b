#include "core/devices/DeviceAuthenticationState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

DeviceAuthenticationState::DeviceAuthenticationState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceAuthenticationState::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString DeviceAuthenticationState::toDisplayString(Value value)
{
    switch (value) {
    case UNDEFINED:
        return tr("Undefined");
    case IDLE:
        return tr("Not authenticated");
    case PROGRESS:
        return tr("Authenticating");
    case SUCCESS:
        return tr("Authenticated");
    case FAILURE:
        return tr("Authentication failure");
    default:
        break;
    }
    return tr("Invalid value");
}

DeviceAuthenticationState::Value DeviceAuthenticationState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
