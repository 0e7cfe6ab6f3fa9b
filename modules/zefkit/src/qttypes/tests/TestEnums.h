#pragma once

#include <QObject>

// Meta-enum holders shaped like the system's own.
namespace qttypes_test {

// Also the json tests' enumeration holder.
class AlarmLevel
{
    Q_GADGET
public:
    // No fixed underlying type: the type holds only 0..3.
    enum Value
    {
        NONE = 0,
        MEDIUM = 1,
        HIGH = 2,
        CRITICAL = 3
    };
    Q_ENUM(Value)
};

class Pin
{
    Q_GADGET
public:
    enum Type
    {
        DigitalInput = 0,
        DigitalOutput = 1,
        AnalogInput = 2,
        AnalogOutput = 3
    };
    Q_ENUM(Type)
};

namespace Sector {
Q_NAMESPACE
enum Value
{
    NARROW = 10,
    WIDE = 20
};
Q_ENUM_NS(Value)
}  // namespace Sector

}  // namespace qttypes_test
