/*
 * Converts confirmation marks to and from key texts through Qt's meta-enum data, so renaming an
 * enumerator changes those texts, and to display texts through a separate table.
 */
#include "core/tracks/ConfirmationMark.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace qelcore {

ConfirmationMark::ConfirmationMark(QObject* parent)
    : QObject(parent)
{
}

ConfirmationMark::Value ConfirmationMark::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString ConfirmationMark::toString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString ConfirmationMark::toQString(const Value& value)
{
    return toString(value);
}

QString ConfirmationMark::toDisplayString(const Value& value)
{
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNPROCESSED, QT_TR_NOOP("Unprocessed")},
        {CONFIRMED, QT_TR_NOOP("Confirmed")},
        {REJECTED, QT_TR_NOOP("Rejected")},
    });
    // The table keeps the untranslated texts and tr runs on each call, so a language change shows
    // at the next call. A number outside the table, such as 7, gets the fallback.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

} // namespace qelcore
