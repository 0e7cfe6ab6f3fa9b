#pragma once

#include <QObject>
#include <QString>

// Frequency channel of a radar; the channels are 18 apart from 5640 up.
namespace Frequency {
Q_NAMESPACE

enum Value : int
{
    FREQ_5640 = 0,
    FREQ_5658 = 1,
    FREQ_5676 = 2,
    FREQ_5694 = 3,
    FREQ_5712 = 4,
    FREQ_5730 = 5,
    FREQ_5748 = 6,
    FREQ_5766 = 7,
    FREQ_5784 = 8,
    FREQ_5802 = 9,
    FREQ_5820 = 10,
    FREQ_5838 = 11,
    FREQ_5856 = 12,
    FREQ_5874 = 13,
    FREQ_5892 = 14,
    FREQ_5910 = 15,
    COUNT = 16,
};
Q_ENUM_NS(Value)

// Display text ("5658") to value; other text throws exception::InvalidValue.
Value fromString(const QString& string);
// Display text of a value; a value without one throws exception::InvalidValue.
QString toString(const Value& value);
void registerTypes();

} // namespace Frequency
