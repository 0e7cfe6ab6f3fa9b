#pragma once

#include <QObject>
#include <QString>

// Radar model.
namespace Model {
Q_NAMESPACE

enum Value : int
{
    UNKNOWN = 0,
    TL_340 = 1,
    SK_620 = 2,
    SK_1500 = 3,
    COUNT = 4,
};
Q_ENUM_NS(Value)

// Display text ("SK-620") to value; other text throws exception::InvalidValue.
Value fromString(const QString& string);
// Display text of a value; a value without one throws exception::InvalidValue.
QString toString(const Value& value);
void registerTypes();

} // namespace Model
