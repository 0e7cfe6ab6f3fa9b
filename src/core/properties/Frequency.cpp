#include "core/properties/Frequency.h"

#include "core/properties/DisplayTextTable.h"

#include <QtQml>

namespace Frequency {

namespace {

const properties_detail::DisplayTextTable<Value>& table()
{
    static const properties_detail::DisplayTextTable<Value> instance(
        [] {
            std::map<QString, Value> entries;
            for (int channel = FREQ_5640; channel < COUNT; ++channel)
                entries.emplace(QString::number(5640 + 18 * channel), static_cast<Value>(channel));
            return entries;
        }(),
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
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Frequency", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Frequency.Value");
}

} // namespace Frequency
