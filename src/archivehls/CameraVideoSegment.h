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
    // The row that lists it, so that exactly the rows of the deleted files are deleted.
    long long rowId = 0;
};

} // namespace qel::archive::hls
