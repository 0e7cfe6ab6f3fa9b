#pragma once

#include "archivehls/Segment.h"

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qel::archive::hls {

// Renders an ended m3u8 playlist of recorded segments; knows nothing of where they are stored.
class PlaylistGenerator
{
public:
    virtual ~PlaylistGenerator() = default;

    // Entries in the given order, each at urlPrefix + "/" + the segment's name; the player starts
    // startOffset into the first segment. An entry that does not continue the one before it (another
    // recorder run, or a gap of more than a second) follows an "#EXT-X-DISCONTINUITY" line, since its
    // timestamps start anew.
    virtual std::string generate(const std::vector<Segment>& segments, const QString& urlPrefix,
                                 std::chrono::milliseconds startOffset) = 0;
};

std::unique_ptr<PlaylistGenerator> buildPlaylist();

} // namespace qel::archive::hls
