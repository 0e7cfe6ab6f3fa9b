#include "core/devices/OperationResult.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

OperationResult::OperationResult(QObject* parent)
    : QObject(parent)
{
}

QString OperationResult::toQString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString OperationResult::toDisplayString(Value value)
{
    switch (value) {
    case UNKNOWN:
        return tr("Unknown");
    case SUCCESS:
        return tr("Success");
    case UNAUTHORIZED:
        return tr("Unauthorized");
    case NOT_PERMITTED:
        return tr("Not permitted");
    default:
        break;
    }
    return tr("Invalid value");
}

OperationResult::Value OperationResult::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
