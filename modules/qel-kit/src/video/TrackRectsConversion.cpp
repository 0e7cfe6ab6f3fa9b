/*
 * Converts between the wire block of target rectangles and the list the rest of the program uses.
 * Reading skips unused slots and gives each rectangle the block's single time. Writing goes
 * through convertToTargetRects for the slots, which uses convertToTargetRect for each one, and
 * then adds the time. What does not fit is cut with a warning, and kind is not carried in the
 * block.
 */
#include "video/TrackRectsConversion.h"

#include "log/Logger.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace zef::conversion {

using appkit::logger::SeverityLevel;
using qel::video::detector::core::TrackRect;
using qel::video::detector::core::TrackRects;
using qel::video::detector::rtp::TargetRect;
using qel::video::detector::rtp::TargetRectsRTPParam;

TrackRects convert(const TargetRectsRTPParam& block, To<TrackRects>)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(block.time);
    TrackRects rects;
    for (const TargetRect& target : block.targets) {
        // Both must be 0 for a slot to be skipped: a target of 0 by 5 is kept.
        if (target.width == 0 && target.height == 0) {
            continue;
        }
        // Without a zero byte this is the end of the array, so the id takes all 16 bytes.
        const auto* end = std::find(target.id.begin(), target.id.end(), '\0');
        TrackRect rect;
        rect.rect = {target.x, target.y, target.width, target.height};
        rect.trackId = QString::fromUtf8(target.id.data(), static_cast<int>(end - target.id.begin()));
        rect.time = time;
        rects.rects.push_back(rect);
    }
    return rects;
}

TargetRectsRTPParam convert(const TrackRects& rects, To<TargetRectsRTPParam>)
{
    TargetRectsRTPParam block = convertToTargetRects(rects);
    // Taken from the whole list, not from the part that fits: with 12 rectangles it is the time of
    // the twelfth, though only ten are written.
    const QDateTime time = rects.rects.empty() ? QDateTime::currentDateTimeUtc() : rects.rects.back().time;
    block.time = time.toMSecsSinceEpoch();
    return block;
}

TargetRectsRTPParam convertToTargetRects(const TrackRects& rects)
{
    TargetRectsRTPParam block;
    std::size_t n = rects.rects.size();
    if (n > TargetRectsRTPParam::maxTargets) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Max targets for RTP is " << TargetRectsRTPParam::maxTargets << ", "
                                           << n - TargetRectsRTPParam::maxTargets << " tracks will be lost";
        // With 12 rectangles the warning names 2 lost tracks, and the loop below stays within the
        // ten slots.
        n = TargetRectsRTPParam::maxTargets;
    }
    for (std::size_t i = 0; i < n; ++i) {
        block.targets[i] = convertToTargetRect(rects.rects[i]);
    }
    return block;
}

TargetRect convertToTargetRect(const TrackRect& rect)
{
    TargetRect target;
    target.x = rect.rect.x;
    target.y = rect.rect.y;
    target.width = rect.rect.width;
    target.height = rect.rect.height;
    QByteArray id = rect.trackId.toUtf8();
    // The limit counts UTF-8 bytes, not characters: nine two-byte letters make 18 bytes and are
    // cut to 16.
    if (static_cast<std::size_t>(id.size()) > target.id.size()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Track id: " << rect.trackId << " longer that need for RTP";
        id.truncate(static_cast<int>(target.id.size()));
    }
    // The rest of the field stays zero, so a shorter id ends with a zero byte.
    std::memcpy(target.id.data(), id.constData(), static_cast<std::size_t>(id.size()));
    return target;
}

} // namespace zef::conversion
