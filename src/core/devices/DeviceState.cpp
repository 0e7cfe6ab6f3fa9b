/*
 * Converts the on/off state to key text and back, and to a translated text for display.
 */
#include "core/devices/DeviceState.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

DeviceState::DeviceState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString DeviceState::toDisplayString(Value value)
{
    // Built once, on the first call. QT_TR_NOOP only marks the literals for translation; tr()
    // looks the chosen one up on each call.
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNDEFINED, QT_TR_NOOP("Undefined")},
        {ON, QT_TR_NOOP("On")},
        {OFF, QT_TR_NOOP("Off")},
    });
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

DeviceState::Value DeviceState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
