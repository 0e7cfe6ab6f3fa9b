/*
 * Converts radar models to display texts and back through one shared table, and registers the
 * enumeration with Qt and QML.
 */
#include "core/properties/Model.h"

#include "qttypes/EnumTexts.h"

#include <QtQml>

namespace Model {

namespace {

const qt::EnumTextTable<Value>& table()
{
    // The table is built once, so tr runs on the first conversion only; a translator installed
    // later does not change the text for UNKNOWN.
    static const qt::EnumTextTable<Value> instance(
        {
            {UNKNOWN, QObject::tr("Unknown")},
            {TL_340, QStringLiteral("TL-340")},
            {SK_620, QStringLiteral("SK-620")},
            {SK_1500, QStringLiteral("SK-1500")},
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
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Model", QStringLiteral("Error: only enums"));
    qRegisterMetaType<Value>("Model.Value");
}

} // namespace Model
