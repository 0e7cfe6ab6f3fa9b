#include "core/devices/ConnectionState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

ConnectionState::ConnectionState(QObject* parent)
    : QObject(parent)
{
}

QString ConnectionState::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString ConnectionState::toDisplayString(Value value)
{
    switch (value) {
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

ConnectionState::Value ConnectionState::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
