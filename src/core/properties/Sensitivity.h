#pragma once

#include <QObject>
#include <QString>

// Receiver sensitivity of a radar.
namespace Sensitivity {
Q_NAMESPACE

enum Value : int
{
    LEVEL_0 = 0,
    LEVEL_1 = 1,
    LEVEL_2 = 2,
    LEVEL_3 = 3,
    MANUAL = 4,
    COUNT = 5,
};
Q_ENUM_NS(Value)

// Display text ("+1", "Manual") to value; other text throws exception::InvalidValue.
Value fromString(const QString& string);
// Display text of a value; a value without one throws exception::InvalidValue.
QString toString(const Value& value);
void registerTypes();

} // namespace Sensitivity
