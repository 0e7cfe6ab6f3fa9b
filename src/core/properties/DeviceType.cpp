#include "core/properties/DeviceType.h"

#include "core/properties/DisplayTextTable.h"

#include <QtQml>

namespace DeviceType {

namespace {

const properties_detail::DisplayTextTable<Value>& table()
{
    static const properties_detail::DisplayTextTable<Value> instance(
        {
            {QStringLiteral("360"), SECTORS_360},
            {QStringLiteral("180"), SECTORS_180},
            {QStringLiteral("120"), SECTORS_120},
            {QStringLiteral("60"), SECTORS_60},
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

unsigned sectorsCount(const Value& value)
{
    static const std::map<Value, unsigned> sectors{
        {SECTORS_360, 6u},
        {SECTORS_180, 3u},
        {SECTORS_120, 2u},
        {SECTORS_60, 1u},
    };
    const auto it = sectors.find(value);
    return it == sectors.end() ? 0u : it->second;
}

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "DeviceType", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("DeviceType.Value");
}

} // namespace DeviceType
