/*
 * Translates the threshold mode between enum value and display text through one shared table, and
 * registers the enum with QML.
 */
#include "core/properties/ThresholdControl.h"

#include "qttypes/EnumTexts.h"

#include <QtQml>

namespace ThresholdControl {

namespace {

const qt::EnumTextTable<Value>& table()
{
    // tr runs once, on the first call, so a translator installed later does not change these
    // texts. COUNT has no row.
    static const qt::EnumTextTable<Value> instance(
        {
            {AUTO, QObject::tr("Auto")},
            {MANUAL, QObject::tr("Manual")},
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

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "ThresholdControl",
                                     QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("ThresholdControl.Value");
}

} // namespace ThresholdControl
