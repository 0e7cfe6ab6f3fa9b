#pragma once

#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

namespace qel::archive::dao {

// What a telemetry search asks for; it names no source, so it covers every source.
struct TelemetryFilter
{
    std::optional<QDateTime> from; // inclusive lower bound of the time; absent: none
    std::optional<QDateTime> to;   // inclusive upper bound of the time; absent: none
    std::vector<std::string> tags; // accepted tags; empty: every tag
};

} // namespace qel::archive::dao
