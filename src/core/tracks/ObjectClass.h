#pragma once

#include <QObject>
#include <QString>

#include <vector>

namespace qelcore {

// What kind of object a track is. The database texts ("people_group", ...) are what
// the track archive stores; JSON uses the meta-enum key texts.
class ObjectClass : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        DRONE = 100,
        CAR = 101,
        TRUCK = 102,
        HUMAN = 103,
        TREE = 104,
        PEOPLE_GROUP = 105,
        MOTORCYCLE = 106,
        JET_SKI = 107,
        BOAT = 108,
        SHIP = 109,
        FALSE_ALARM = 200,
        UNDEFINED = 255,
    };
    Q_ENUM(Value)

    explicit ObjectClass(QObject* parent = nullptr);

    // Database text to value; any other text (key texts included) throws exception::InvalidValue.
    Q_INVOKABLE static Value fromString(const QString& string);
    // Database text; a value without an entry throws exception::InvalidValue.
    static QString toString(const Value& value);
    Q_INVOKABLE static QString toQString(const Value& value);
    Q_INVOKABLE static QString toDisplayString(const Value& value);

    // DRONE to SHIP, then FALSE_ALARM, then UNDEFINED when asked for.
    static std::vector<Value> list(bool withUndefined);
};

} // namespace qelcore
