#include "core/properties/Model.h"

#include "core/properties/DisplayTextTable.h"

#include <QtQml>

namespace Model {

namespace {

const properties_detail::DisplayTextTable<Value>& table()
{
    static const properties_detail::DisplayTextTable<Value> instance(
        {
            {QObject::tr("Unknown"), UNKNOWN},
            {QStringLiteral("TL-340"), TL_340},
            {QStringLiteral("SK-620"), SK_620},
            {QStringLiteral("SK-1500"), SK_1500},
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
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Model", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Model.Value");
}

} // namespace Model
