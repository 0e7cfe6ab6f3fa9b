#include "core/devices/OperationResult.h"

#include "rest/OperationResult.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

OperationResult::OperationResult(QObject* parent)
    : QObject(parent)
{
}

QString OperationResult::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString OperationResult::toDisplayString(Value value)
{
    // The REST face's namesake has the same keys and numbers, and the same texts.
    return zef::rest::OperationResult::toDisplayString(static_cast<zef::rest::OperationResult::Value>(value));
}

OperationResult::Value OperationResult::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
