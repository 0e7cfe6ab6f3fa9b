#include "core/devices/ConnectionState.h"

#include "rest/ConnectionState.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

ConnectionState::ConnectionState(QObject* parent)
    : QObject(parent)
{
}

QString ConnectionState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString ConnectionState::toDisplayString(Value value)
{
    // The REST face's namesake has the same keys and numbers, and the same texts.
    return zef::rest::ConnectionState::toDisplayString(static_cast<zef::rest::ConnectionState::Value>(value));
}

ConnectionState::Value ConnectionState::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
