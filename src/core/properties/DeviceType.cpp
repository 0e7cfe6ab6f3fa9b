/*
 * Maps radar coverage values to display texts and sector counts, and registers the enumeration
 * with Qt and QML. Both text conversions share one table, built on first use, while the sector
 * counts have a map of their own.
 */
#include "core/properties/DeviceType.h"

#include "qttypes/EnumTexts.h"

#include <QtQml>

#include <map>

namespace DeviceType {

namespace {

const qt::EnumTextTable<Value>& table()
{
    static const qt::EnumTextTable<Value> instance(
        {
            {SECTORS_360, QStringLiteral("360")},
            {SECTORS_180, QStringLiteral("180")},
            {SECTORS_120, QStringLiteral("120")},
            {SECTORS_60, QStringLiteral("60")},
        });
    return instance;
}

} // namespace

Value fromString(const QString& string)
{
    return table().valueOf(string);
}

QString toString(const Value& value)
{
    return table().textOf(value);
}

unsigned sectorsCount(const Value& value)
{
    // The count is the angle divided by 60, so 360 gives 6 and 120 gives 2.
    static const std::map<Value, unsigned> sectors{
        {SECTORS_360, 6u},
        {SECTORS_180, 3u},
        {SECTORS_120, 2u},
        {SECTORS_60, 1u},
    };
    const auto it = sectors.find(value);
    // A value without an entry, such as COUNT, gives 0 here, whereas toString throws for it.
    return it == sectors.end() ? 0u : it->second;
}

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "DeviceType", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("DeviceType.Value");
}

} // namespace DeviceType
