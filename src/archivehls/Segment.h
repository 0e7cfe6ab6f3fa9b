#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>

namespace qel::archive::hls {

// One finished HLS media file.
struct Segment
{
    // The wall-clock time of its first frame, in UTC.
    QDateTime start;
    // Milliseconds of media.
    std::int64_t duration = 0;
    // UTF-8 path relative to the stream folder.
    std::string name;
    // The first segment of a recorder run: its timestamps do not continue those of the segment before it.
    bool discontinuity = false;
};

} // namespace qel::archive::hls
