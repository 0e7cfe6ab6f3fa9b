/*
 * Converts link states to key texts, translated display texts and back, with the keys taken from
 * the enum's meta data.
 */
#include "core/devices/DeviceConnectionState.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

DeviceConnectionState::DeviceConnectionState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceConnectionState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString DeviceConnectionState::toDisplayString(Value value)
{
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNDEFINED, QT_TR_NOOP("Undefined")},
        {DISCONNECTED, QT_TR_NOOP("Disconnected")},
        {CONNECTING, QT_TR_NOOP("Connecting")},
        {CONNECTED, QT_TR_NOOP("Connected")},
    });
    // UNDEFINED has a text of its own; the fallback is for numbers without a table row.
    // Translation happens here, at each call.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

DeviceConnectionState::Value DeviceConnectionState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
