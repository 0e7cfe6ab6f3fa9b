/*
 * Translates sensitivity between enum value and display text through one shared table, and
 * registers the enum with QML.
 */
#include "core/properties/Sensitivity.h"

#include "qttypes/EnumTexts.h"

#include <QtQml>

namespace Sensitivity {

namespace {

const qt::EnumTextTable<Value>& table()
{
    // Built on the first call, so "Manual" keeps the translation installed at that moment. COUNT
    // has no row and therefore no text.
    static const qt::EnumTextTable<Value> instance(
        {
            {LEVEL_0, QStringLiteral("0")},
            {LEVEL_1, QStringLiteral("+1")},
            {LEVEL_2, QStringLiteral("+2")},
            {LEVEL_3, QStringLiteral("+3")},
            {MANUAL, QObject::tr("Manual", "sensitivity")},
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
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Sensitivity", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Sensitivity.Value");
}

} // namespace Sensitivity
