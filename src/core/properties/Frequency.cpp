/*
 * Converts radar frequency channels to display texts and back through one table built on first
 * use, and registers the enumeration with Qt and QML.
 */
#include "core/properties/Frequency.h"

#include "qttypes/EnumTexts.h"

#include <QtQml>

namespace Frequency {

namespace {

const qt::EnumTextTable<Value>& table()
{
    static const qt::EnumTextTable<Value> instance(
        [] {
            std::vector<qt::EnumTextTable<Value>::Entry> entries;
            // The text is computed from the channel number: channel 1 gives 5640 + 18 = 5658 and
            // channel 15 gives 5910. This relies on the values running without gaps from 0 to
            // COUNT, which itself gets no text.
            for (int channel = FREQ_5640; channel < COUNT; ++channel)
                entries.push_back({static_cast<Value>(channel), {QString::number(5640 + 18 * channel)}});
            return entries;
        }());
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

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Frequency", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Frequency.Value");
}

} // namespace Frequency
