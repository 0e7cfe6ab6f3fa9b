/*
 * Turns connection state values into key text and translated display text, and key text back into
 * values, with the keys taken from the enum's Qt meta data.
 */
#include "rest/ConnectionState.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace zef::rest {

ConnectionState::ConnectionState(QObject* parent)
    : QObject(parent)
{
}

ConnectionState::Value ConnectionState::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString ConnectionState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString ConnectionState::toDisplayString(Value value)
{
    static const qt::EnumTextTable<Value, const char*> texts({
        {DISCONNECTED, QT_TR_NOOP("Disconnected")},
        {CONNECTING, QT_TR_NOOP("Connecting")},
        {CONNECTED, QT_TR_NOOP("Connected")},
    });
    // A number outside the table, such as 7, shows as the translated "Invalid value".
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

} // namespace zef::rest
