/*
 * Translates object classes to and from their database texts and gives their display texts. These
 * conversions go through one table with a row per class and a column per kind of text, while list
 * keeps its own sequence. A new class therefore needs an enumerator, a table row and a place in
 * list; without the row, toString throws for it.
 */
#include "core/tracks/ObjectClass.h"

#include "qttypes/EnumTexts.h"

namespace qelcore {

namespace {

// Column numbers for the table's template calls: they must follow the order of the two texts in
// each row, and their count must match the 2 in Table.
enum Column : std::size_t
{
    DatabaseText,
    DisplayText,
};

using Table = qt::EnumTextTable<ObjectClass::Value, QString, 2>;

// Built on first use of any operation, so the display texts are translated then, once.
const Table& table()
{
    // The first text of a row is what the archive holds, so changing one makes fromString throw
    // for data stored with the old text.
    static const Table instance({
        {ObjectClass::DRONE, {QStringLiteral("drone"), ObjectClass::tr("Drone")}},
        {ObjectClass::CAR, {QStringLiteral("car"), ObjectClass::tr("Car")}},
        {ObjectClass::TRUCK, {QStringLiteral("truck"), ObjectClass::tr("Truck")}},
        {ObjectClass::HUMAN, {QStringLiteral("human"), ObjectClass::tr("Human")}},
        {ObjectClass::TREE, {QStringLiteral("tree"), ObjectClass::tr("Tree")}},
        {ObjectClass::PEOPLE_GROUP, {QStringLiteral("people_group"), ObjectClass::tr("People group")}},
        {ObjectClass::MOTORCYCLE, {QStringLiteral("motorcycle"), ObjectClass::tr("Motorcycle")}},
        {ObjectClass::JET_SKI, {QStringLiteral("jet_ski"), ObjectClass::tr("Jet ski")}},
        {ObjectClass::BOAT, {QStringLiteral("boat"), ObjectClass::tr("Boat")}},
        {ObjectClass::SHIP, {QStringLiteral("ship"), ObjectClass::tr("Ship")}},
        {ObjectClass::FALSE_ALARM, {QStringLiteral("false_alarm"), ObjectClass::tr("False alarm")}},
        {ObjectClass::UNDEFINED, {QStringLiteral("undefined"), ObjectClass::tr("Undefined")}},
    });
    return instance;
}

} // namespace

ObjectClass::ObjectClass(QObject* parent)
    : QObject(parent)
{
}

ObjectClass::Value ObjectClass::fromString(const QString& string)
{
    return table().valueOf<DatabaseText>(string);
}

QString ObjectClass::toString(const Value& value)
{
    return table().textOf<DatabaseText>(value);
}

QString ObjectClass::toQString(const Value& value)
{
    return toString(value);
}

QString ObjectClass::toDisplayString(const Value& value)
{
    // Same lookup as in toString, so a value without a row throws here too instead of getting a
    // fallback text.
    return table().textOf<DisplayText>(value);
}

// Gives 11 values, or 12 with UNDEFINED.
std::vector<ObjectClass::Value> ObjectClass::list(bool withUndefined)
{
    std::vector<Value> values{DRONE, CAR, TRUCK, HUMAN, TREE, PEOPLE_GROUP, MOTORCYCLE,
                              JET_SKI, BOAT, SHIP, FALSE_ALARM};
    if (withUndefined)
        values.push_back(UNDEFINED);
    return values;
}

} // namespace qelcore
