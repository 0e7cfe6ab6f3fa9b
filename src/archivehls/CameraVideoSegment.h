#pragma once

#include "archivehls/Segment.h"

#include <QString>

namespace qel::archive::hls {

// One stored segment listed for deletion.
struct CameraVideoSegment
{
    Segment segment;
    // Device id text of the segment's source.
    QString deviceId;
    QString streamId;
};

} // namespace qel::archive::hls
