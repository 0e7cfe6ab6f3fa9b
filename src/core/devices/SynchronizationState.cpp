/*
 * Converts the synchronisation state of a setting to key text and back, and to a translated text
 * for display.
 */
#include "core/devices/SynchronizationState.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

SynchronizationState::SynchronizationState(QObject* parent)
    : QObject(parent)
{
}

QString SynchronizationState::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString SynchronizationState::toDisplayString(Value value)
{
    // One table for the whole process, built on the first call. It holds the untranslated
    // literals, so tr() below can follow the translator installed at the time of each call.
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNKNOWN, QT_TR_NOOP("Unknown")},
        {SYNCHRONIZED, QT_TR_NOOP("Synchronized")},
        {WAIT_CONFIRM, QT_TR_NOOP("Wait confirmation")},
        {CONFIRMED, QT_TR_NOOP("Confirmed")},
        {DIFFERENT, QT_TR_NOOP("Different")},
        {NOT_PERMITTED, QT_TR_NOOP("Not permitted")},
    });
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

SynchronizationState::Value SynchronizationState::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
