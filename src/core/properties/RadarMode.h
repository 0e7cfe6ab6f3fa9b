#pragma once

#include <QObject>

// Working mode of a radar as its telemetry reports it.
namespace RadarMode {
Q_NAMESPACE

enum Value : int
{
    UNDEFINED = -1,
    OFF = 0,
    ON = 1,
    PROBE = 2,
    IMITATION = 3,
    SCAN = 4,
    FAILURE = 255,
};
Q_ENUM_NS(Value)

} // namespace RadarMode
