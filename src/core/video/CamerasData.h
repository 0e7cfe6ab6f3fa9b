#pragma once

#include "core/video/CameraData.h"

#include <vector>

namespace qel::video::backend::core {

// The camera list a device reports ({"cameras"}).
struct CamerasData
{
    std::vector<CameraData> cameras;
};

} // namespace qel::video::backend::core
