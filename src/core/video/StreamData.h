#pragma once

#include "core/video/StreamType.h"

#include <QString>

#include <string>

namespace qel::video::backend::core {

// One stream of a camera as the device reports it.
struct StreamData
{
    QString id;
    std::string name; // UTF-8
    StreamType::Value type = StreamType::full_size;
};

} // namespace qel::video::backend::core
