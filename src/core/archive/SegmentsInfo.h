/*
 * Holds the answer to a recording-interval query as a list of intervals.
 */
#pragma once

#include "core/archive/Segment.h"

#include <vector>

namespace qel::archive::core {

struct SegmentsInfo
{
    std::vector<segments::Segment> segments;
};

} // namespace qel::archive::core
