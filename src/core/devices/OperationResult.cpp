#include "core/devices/OperationResult.h"

#include "qttypes/EnumTexts.h"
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
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNKNOWN, QT_TR_NOOP("Unknown")},
        {SUCCESS, QT_TR_NOOP("Success")},
        {UNAUTHORIZED, QT_TR_NOOP("Unauthorized")},
        {NOT_PERMITTED, QT_TR_NOOP("Not permitted")},
    });
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

OperationResult::Value OperationResult::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qelcore
