/*
 * Holds the list of sources as the API reports it.
 */
#pragma once

#include "core/archive/SourceData.h"

#include <vector>

namespace qel::archive::core {

struct SourcesData
{
    std::vector<SourceData> sources;
};

} // namespace qel::archive::core
