#pragma once

#include "core/video/RtspStreamData.h"

#include <string>
#include <vector>

namespace qel::video::backend::core {

// One camera with its streams in the device's order.
struct CameraData
{
    std::string id;   // UTF-8; unlike a stream's id, a byte string
    std::string name; // UTF-8
    std::vector<RtspStreamData> streams;
};

} // namespace qel::video::backend::core
