#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "log/Logger.h"

namespace appkit::logger::test {

// What one record brought to a "Capture" sink of the settings.
struct CapturedRecord
{
    std::string sink;
    std::string text;
    std::optional<SeverityLevel> severity;
    std::optional<std::string> channel;
    std::optional<int> line;
    std::optional<std::string> file;
    std::optional<std::string> function;
    std::optional<unsigned int> lineId;
    std::optional<boost::posix_time::ptime> timeStamp;
    std::optional<long> processId;
    std::optional<std::string> threadId;
    std::optional<std::string> appName;
};

// Registers the sink destination "Capture" (keys "Name", "Filter", "Format"),
// which keeps every record it accepts in memory.
void registerCaptureSink();

std::vector<CapturedRecord> capturedRecords();
void clearCapturedRecords();

} // namespace appkit::logger::test
