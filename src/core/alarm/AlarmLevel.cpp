/*
 * Maps alarm levels to texts and back through one shared table with a database column and a
 * translated display column. Each operation picks its column at compile time, and parsing uses the
 * database column alone, so a change of language does not affect which texts are accepted. A new
 * level needs its own row here, or its conversions throw.
 */
#include "core/alarm/AlarmLevel.h"

#include "qttypes/EnumTexts.h"

namespace qelcore {

namespace {

// Indexes into the two texts of each table row, so the order here must match the order there.
enum Column : std::size_t
{
    DatabaseText,
    DisplayText,
};

using Table = qt::EnumTextTable<AlarmLevel::Value, QString, 2>;

// Built on first use of any operation, so the display texts are translated then, once.
const Table& table()
{
    static const Table instance({
        {AlarmLevel::NONE, {QStringLiteral("none"), AlarmLevel::tr("None")}},
        {AlarmLevel::MEDIUM, {QStringLiteral("medium"), AlarmLevel::tr("Medium")}},
        {AlarmLevel::HIGH, {QStringLiteral("high"), AlarmLevel::tr("High")}},
        {AlarmLevel::CRITICAL, {QStringLiteral("critical"), AlarmLevel::tr("Critical")}},
    });
    return instance;
}

} // namespace

AlarmLevel::AlarmLevel(QObject* parent)
    : QObject(parent)
{
}

AlarmLevel::Value AlarmLevel::fromString(const QString& string)
{
    return table().valueOf<DatabaseText>(string);
}

QString AlarmLevel::toString(const Value& value)
{
    return table().textOf<DatabaseText>(value);
}

QString AlarmLevel::toQString(const Value& value)
{
    return toString(value);
}

QString AlarmLevel::toDisplayString(const Value& value)
{
    return table().textOf<DisplayText>(value);
}

} // namespace qelcore
