#pragma once

#include <QObject>
#include <QString>

// Angular coverage of a radar, in 60-degree sectors.
namespace DeviceType {
Q_NAMESPACE

enum Value : int
{
    SECTORS_360 = 0,
    SECTORS_180 = 1,
    SECTORS_120 = 2,
    SECTORS_60 = 3,
    COUNT = 4,
};
Q_ENUM_NS(Value)

// Display text ("360") to value; other text throws exception::InvalidValue.
Value fromString(const QString& string);
// Display text of a value; a value without one throws exception::InvalidValue.
QString toString(const Value& value);
// Number of sectors the device type covers; 0 for COUNT and any other number.
unsigned sectorsCount(const Value& value);
void registerTypes();

} // namespace DeviceType
