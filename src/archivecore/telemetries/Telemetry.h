#pragma once

#include <QDateTime>

#include <string>

namespace qel::archive::telemetries {

// One received radar telemetry parameter message. Nothing is validated: both texts may be empty.
struct Telemetry
{
    QDateTime time;   // receive time, UTC with milliseconds (not a time sent by the device)
    std::string tag;  // the parameter's name as the device sent it (UTF-8)
    std::string data; // the parameter's value as text (UTF-8)
};

bool operator==(const Telemetry& left, const Telemetry& right);
bool operator!=(const Telemetry& left, const Telemetry& right);

} // namespace qel::archive::telemetries
