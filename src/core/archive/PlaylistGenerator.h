#pragma once

#include "core/archive/PlaylistSettings.h"

#include <string>

namespace qel::archive::core {

// Makes the HLS playlist of one stream over a time range.
class PlaylistGenerator
{
public:
    virtual ~PlaylistGenerator() = default;

    virtual std::string generate(const PlaylistSettings& settings) const = 0;
};

} // namespace qel::archive::core
