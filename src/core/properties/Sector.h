#pragma once

#include <QObject>
#include <QString>

// One of the six 60-degree sectors around a radar.
namespace Sector {
Q_NAMESPACE

enum Value : int
{
    SECTOR_0 = 0,
    SECTOR_1 = 1,
    SECTOR_2 = 2,
    SECTOR_3 = 3,
    SECTOR_4 = 4,
    SECTOR_5 = 5,
};
Q_ENUM_NS(Value)

// An unsigned decimal number, taken without a range check; other text throws exception::InvalidValue.
Value fromString(const QString& string);
QString toString(const Value& value);
void registerTypes();

} // namespace Sector
