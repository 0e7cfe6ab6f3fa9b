#pragma once

#include "core/properties/RtspEntrySettings.h"
#include "core/video/StreamData.h"

namespace qel::archive::core {

// One recorded camera stream of a source.
struct SourceCameraStreamSettings
{
    qel::video::backend::core::StreamData stream;
    qelcore::RtspEntrySettings rtsp;
};

} // namespace qel::archive::core
