#pragma once

#include <QObject>
#include <QString>

// How the detection thresholds of a radar are set.
namespace ThresholdControl {
Q_NAMESPACE

enum Value : int
{
    AUTO = 0,
    MANUAL = 1,
    COUNT = 2,
};
Q_ENUM_NS(Value)

// Display text ("Auto", "Manual") to value; other text throws exception::InvalidValue.
Value fromString(const QString& string);
// Display text of a value; a value without one throws exception::InvalidValue.
QString toString(const Value& value);
void registerTypes();

} // namespace ThresholdControl
