#pragma once

#include "core/video/StreamData.h"

#include <string>

namespace qel::video::backend::core {

// A camera stream with its path on the camera's RTSP server.
struct RtspStreamData : StreamData
{
    std::string path; // UTF-8
};

} // namespace qel::video::backend::core
