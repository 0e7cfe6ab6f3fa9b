#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>

namespace qel::archive::hls {

// One finished HLS media file.
struct Segment
{
    QDateTime start;
    // Milliseconds of media.
    std::int64_t duration = 0;
    // UTF-8 path relative to the stream folder.
    std::string name;
};

} // namespace qel::archive::hls
