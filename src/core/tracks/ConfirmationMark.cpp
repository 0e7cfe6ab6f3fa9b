#include "core/tracks/ConfirmationMark.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qelcore {

ConfirmationMark::ConfirmationMark(QObject* parent)
    : QObject(parent)
{
}

ConfirmationMark::Value ConfirmationMark::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString ConfirmationMark::toString(const Value& value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(value));
}

QString ConfirmationMark::toQString(const Value& value)
{
    return toString(value);
}

QString ConfirmationMark::toDisplayString(const Value& value)
{
    switch (value) {
    case UNPROCESSED:
        return tr("Unprocessed");
    case CONFIRMED:
        return tr("Confirmed");
    case REJECTED:
        return tr("Rejected");
    }
    return tr("Invalid value");
}

} // namespace qelcore
