#pragma once

#include "archivehls/Segment.h"

#include <cstdint>
#include <filesystem>

namespace qel::archive::hls {

// Where a recorder puts its fragments and what becomes of each finished one.
class SegmentsStorage
{
public:
    virtual ~SegmentsStorage() = default;

    // The stream folder; fragment names are relative to it.
    virtual std::filesystem::path basePath() const = 0;
    // Target fragment duration in whole seconds.
    virtual std::int64_t segmentDuration() const = 0;
    // Safe from any thread and never waits for storage: a GStreamer streaming thread calls it.
    virtual void addSegment(const Segment& segment) = 0;
};

} // namespace qel::archive::hls
