#pragma once

#include "archivecore/telemetries/Telemetry.h"

namespace qel::archive::telemetries {

// Where the telemetry collector hands its records; every operation returns at once.
class TelemetryStore
{
public:
    virtual ~TelemetryStore() = default;

    virtual void storeTelemetryMessage(const Telemetry& telemetry) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace qel::archive::telemetries
