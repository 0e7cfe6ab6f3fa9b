#pragma once

#include "video/ConversionTo.h"
#include "video/TargetRectsRTPParam.h"
#include "video/TrackRects.h"

namespace zef::conversion {

// The block's used slots in slot order, each at the block's time; kind is left as made.
qel::video::detector::core::TrackRects convert(const qel::video::detector::rtp::TargetRectsRTPParam& block,
                                               To<qel::video::detector::core::TrackRects>);
// The block of the first ten rectangles at the last one's time (now for an empty list).
qel::video::detector::rtp::TargetRectsRTPParam convert(const qel::video::detector::core::TrackRects& rects,
                                                       To<qel::video::detector::rtp::TargetRectsRTPParam>);
// The slots of the first ten rectangles; the time is not set.
qel::video::detector::rtp::TargetRectsRTPParam convertToTargetRects(const qel::video::detector::core::TrackRects& rects);
qel::video::detector::rtp::TargetRect convertToTargetRect(const qel::video::detector::core::TrackRect& rect);

} // namespace zef::conversion
