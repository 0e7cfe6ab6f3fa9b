#include "core/devices/UnitCondition.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

UnitCondition::UnitCondition(QObject* parent)
    : QObject(parent)
{
}

QString UnitCondition::toQString(Value value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString UnitCondition::toDisplayString(Value value)
{
    switch (value) {
    case NORMAL:
        return tr("Normal");
    case INTERFERENCE:
        return tr("Interference");
    case INTENSIVE_INTERFERENCE:
        return tr("Intensive interference");
    case CRITICAL:
        return tr("Critical");
    case FAILURE:
        return tr("Failure");
    default:
        break;
    }
    return tr("Invalid value");
}

UnitCondition::Value UnitCondition::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
