#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <vector>

namespace qel::video::detector::core {

// A rectangle in pixels of the decoded video frame.
struct FrameRect
{
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// One target in one picture.
struct TrackRect
{
    FrameRect rect;
    QString trackId;
    QDateTime time;
};

// The targets of one metadata sample, in slot order.
struct TrackRects
{
    std::vector<TrackRect> rects;
    // Set by the producer (1 for rectangles read from stream metadata).
    std::int32_t kind = 0;
};

} // namespace qel::video::detector::core

Q_DECLARE_METATYPE(qel::video::detector::core::TrackRects)
