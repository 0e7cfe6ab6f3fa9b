#include "core/devices/PriorityMode.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

PriorityMode::PriorityMode(QObject* parent)
    : QObject(parent)
{
}

QString PriorityMode::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString PriorityMode::toDisplayString(Value value)
{
    switch (value) {
    case FIRST:
        return tr("Target with highest priority");
    case FIRST_N:
        return tr("N targets with highest priorities");
    case NONE:
        return tr("No targets");
    default:
        break;
    }
    return tr("Invalid value");
}

PriorityMode::Value PriorityMode::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
