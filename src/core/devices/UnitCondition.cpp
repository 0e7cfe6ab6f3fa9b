/*
 * Converts the condition of a unit to key text and back, and to a translated text for display.
 */
#include "core/devices/UnitCondition.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

UnitCondition::UnitCondition(QObject* parent)
    : QObject(parent)
{
}

QString UnitCondition::toQString(Value value)
{
    return qt::metaEnumKey(value);
}

QString UnitCondition::toDisplayString(Value value)
{
    static const qt::EnumTextTable<Value, const char*> texts({
        {NORMAL, QT_TR_NOOP("Normal")},
        {INTERFERENCE, QT_TR_NOOP("Interference")},
        {INTENSIVE_INTERFERENCE, QT_TR_NOOP("Intensive interference")},
        {CRITICAL, QT_TR_NOOP("Critical")},
        {FAILURE, QT_TR_NOOP("Failure")},
    });
    // A number outside the enum gives the fallback text and not an error. A new condition needs
    // its own row above to avoid that.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

UnitCondition::Value UnitCondition::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
