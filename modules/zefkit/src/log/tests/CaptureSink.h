#pragma once

#include <vector>

#include "testsupport/LogCapture.h"

namespace appkit::logger::test {

// Registers the sink destination "Capture" of the log settings (keys "Filter" and "Format"): each such
// sink feeds one capture of the whole process, so that the settings under test decide what is kept.
void registerCaptureSink();

std::vector<testsupport::LogRecord> capturedRecords();
void clearCapturedRecords();

} // namespace appkit::logger::test
