#include "core/properties/Sensitivity.h"

#include "core/properties/DisplayTextTable.h"

#include <QtQml>

namespace Sensitivity {

namespace {

const properties_detail::DisplayTextTable<Value>& table()
{
    static const properties_detail::DisplayTextTable<Value> instance(
        {
            {QStringLiteral("0"), LEVEL_0},
            {QStringLiteral("+1"), LEVEL_1},
            {QStringLiteral("+2"), LEVEL_2},
            {QStringLiteral("+3"), LEVEL_3},
            {QObject::tr("Manual", "sensitivity"), MANUAL},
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
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Sensitivity", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Sensitivity.Value");
}

} // namespace Sensitivity
