#include "core/tracks/ObjectClass.h"

#include "qttypes/Exceptions.h"

#include <boost/throw_exception.hpp>

namespace qelcore {

namespace {

struct Entry
{
    ObjectClass::Value value;
    QString databaseText;
    QString displayText;
};

// Built on first use; a function-local static is initialised once even under concurrent first calls.
const std::vector<Entry>& table()
{
    static const std::vector<Entry> entries = [] {
        return std::vector<Entry>{
            {ObjectClass::DRONE, QStringLiteral("drone"), ObjectClass::tr("Drone")},
            {ObjectClass::CAR, QStringLiteral("car"), ObjectClass::tr("Car")},
            {ObjectClass::TRUCK, QStringLiteral("truck"), ObjectClass::tr("Truck")},
            {ObjectClass::HUMAN, QStringLiteral("human"), ObjectClass::tr("Human")},
            {ObjectClass::TREE, QStringLiteral("tree"), ObjectClass::tr("Tree")},
            {ObjectClass::PEOPLE_GROUP, QStringLiteral("people_group"), ObjectClass::tr("People group")},
            {ObjectClass::MOTORCYCLE, QStringLiteral("motorcycle"), ObjectClass::tr("Motorcycle")},
            {ObjectClass::JET_SKI, QStringLiteral("jet_ski"), ObjectClass::tr("Jet ski")},
            {ObjectClass::BOAT, QStringLiteral("boat"), ObjectClass::tr("Boat")},
            {ObjectClass::SHIP, QStringLiteral("ship"), ObjectClass::tr("Ship")},
            {ObjectClass::FALSE_ALARM, QStringLiteral("false_alarm"), ObjectClass::tr("False alarm")},
            {ObjectClass::UNDEFINED, QStringLiteral("undefined"), ObjectClass::tr("Undefined")},
        };
    }();
    return entries;
}

const Entry& entryOf(ObjectClass::Value value)
{
    for (const auto& entry : table()) {
        if (entry.value == value)
            return entry;
    }
    BOOST_THROW_EXCEPTION(exception::InvalidValue());
}

} // namespace

ObjectClass::ObjectClass(QObject* parent)
    : QObject(parent)
{
}

ObjectClass::Value ObjectClass::fromString(const QString& string)
{
    for (const auto& entry : table()) {
        if (entry.databaseText == string)
            return entry.value;
    }
    BOOST_THROW_EXCEPTION(exception::InvalidValue());
}

QString ObjectClass::toString(const Value& value)
{
    return entryOf(value).databaseText;
}

QString ObjectClass::toQString(const Value& value)
{
    return toString(value);
}

QString ObjectClass::toDisplayString(const Value& value)
{
    return entryOf(value).displayText;
}

std::vector<ObjectClass::Value> ObjectClass::list(bool withUndefined)
{
    std::vector<Value> values{DRONE, CAR, TRUCK, HUMAN, TREE, PEOPLE_GROUP, MOTORCYCLE,
                              JET_SKI, BOAT, SHIP, FALSE_ALARM};
    if (withUndefined)
        values.push_back(UNDEFINED);
    return values;
}

} // namespace qelcore
