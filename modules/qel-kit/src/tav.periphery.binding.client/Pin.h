#pragma once

#include <QObject>

#include <cstdint>

namespace tav::periphery::binding::core {

// A pin of a source: its kind and its index. The meta-enum "Type" gives the
// key texts of the JSON form.
struct Pin
{
    Q_GADGET

public:
    enum Type
    {
        DigitalInput = 0,
        DigitalIO = 1,
        AnalogInput = 2,
        AnalogIO = 3,
        ResistanceTemperatureDetector = 4,
        Thermocouple = 5,
    };
    Q_ENUM(Type)

    Type type = DigitalInput;
    std::uint32_t index = 0;
};

bool operator==(const Pin& a, const Pin& b);
bool operator!=(const Pin& a, const Pin& b);

} // namespace tav::periphery::binding::core
