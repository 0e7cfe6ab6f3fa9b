/*
 * Converts authentication states to key texts, translated display texts and back. Keys come from
 * the enum's meta data, so a new state needs a row only in the display table.
 */
#include "core/devices/DeviceAuthenticationState.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

DeviceAuthenticationState::DeviceAuthenticationState(QObject* parent)
    : QObject(parent)
{
}

QString DeviceAuthenticationState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString DeviceAuthenticationState::toDisplayString(Value value)
{
    // Built once; QT_TR_NOOP merely marks the texts, and tr() translates at each call.
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNDEFINED, QT_TR_NOOP("Undefined")},
        {IDLE, QT_TR_NOOP("Not authenticated")},
        {PROGRESS, QT_TR_NOOP("Authenticating")},
        {SUCCESS, QT_TR_NOOP("Authenticated")},
        {FAILURE, QT_TR_NOOP("Authentication failure")},
    });
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

DeviceAuthenticationState::Value DeviceAuthenticationState::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
