#pragma once

#include "core/tracks/TrackId.h"
#include "video/TrackRects.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qel::archive::preview {

// The material for one track's preview: its rectangles, each placed in a recorded segment.
struct PreviewInfo
{
    struct CropFragment
    {
        qel::video::detector::core::FrameRect rect;
        QString segmentPath;
        // From the segment's start to the rectangle's moment; at least 0 and below the segment's duration.
        std::int64_t offsetMs = 0;
    };

    qelcore::TrackId trackId;
    // In the order in which the rectangles arrived.
    std::vector<CropFragment> fragments;
};

} // namespace qel::archive::preview
