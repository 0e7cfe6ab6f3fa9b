/*
 * Converts the priority mode to key text and back, and to a translated text for display.
 */
#include "core/devices/PriorityMode.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

PriorityMode::PriorityMode(QObject* parent)
    : QObject(parent)
{
}

QString PriorityMode::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString PriorityMode::toDisplayString(Value value)
{
    // COUNT has no display text.
    static const qt::EnumTextTable<Value, const char*> texts({
        {FIRST, QT_TR_NOOP("Target with highest priority")},
        {FIRST_N, QT_TR_NOOP("N targets with highest priorities")},
        {NONE, QT_TR_NOOP("No targets")},
    });
    // COUNT and numbers outside the enum get the fallback text, which is translated like the
    // others. A new mode needs a row in the table, or it shows as invalid.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

PriorityMode::Value PriorityMode::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
