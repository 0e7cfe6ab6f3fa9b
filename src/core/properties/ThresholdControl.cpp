#include "core/properties/ThresholdControl.h"

#include "core/properties/DisplayTextTable.h"

#include <QtQml>

namespace ThresholdControl {

namespace {

const properties_detail::DisplayTextTable<Value>& table()
{
    static const properties_detail::DisplayTextTable<Value> instance(
        {
            {QObject::tr("Auto"), AUTO},
            {QObject::tr("Manual"), MANUAL},
        },
        COUNT);
    return instance;
}

} // namespace

Value fromString(const QString& string)
{
    return table().fromString(string);
}

QString toString(const Value& value)
{
    return table().toString(value);
}

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "ThresholdControl",
                                     QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("ThresholdControl.Value");
}

} // namespace ThresholdControl
