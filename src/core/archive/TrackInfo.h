#pragma once

#include "core/tracks/Track.h"

#include <optional>

namespace qel::archive::core {

// The answer for one track identity; no track when none has it.
struct TrackInfo
{
    std::optional<qelcore::Track> track;
};

} // namespace qel::archive::core
