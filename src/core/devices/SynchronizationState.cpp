#include "core/devices/SynchronizationState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

SynchronizationState::SynchronizationState(QObject* parent)
    : QObject(parent)
{
}

QString SynchronizationState::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString SynchronizationState::toDisplayString(Value value)
{
    switch (value) {
    case UNKNOWN:
        return tr("Unknown");
    case SYNCHRONIZED:
        return tr("Synchronized");
    case WAIT_CONFIRM:
        return tr("Wait confirmation");
    case CONFIRMED:
        return tr("Confirmed");
    case DIFFERENT:
        return tr("Different");
    case NOT_PERMITTED:
        return tr("Not permitted");
    default:
        break;
    }
    return tr("Invalid value");
}

SynchronizationState::Value SynchronizationState::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
