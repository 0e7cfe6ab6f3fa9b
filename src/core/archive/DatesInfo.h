/*
 * Wraps a list of segment dates as one value.
 */
#pragma once

#include "core/archive/SegmentDate.h"

#include <vector>

namespace qel::archive::core {

struct DatesInfo
{
    std::vector<segments::Date> dates;
};

} // namespace qel::archive::core
