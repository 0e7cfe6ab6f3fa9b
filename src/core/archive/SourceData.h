#pragma once

#include "core/video/StreamData.h"

#include <QString>

#include <string>
#include <vector>

namespace qel::archive::core {

// A source as the API reports it.
struct SourceData
{
    QString id;
    std::string name; // UTF-8
    QString deviceId;
    std::string host; // UTF-8
    std::vector<qel::video::backend::core::StreamData> streams;
};

} // namespace qel::archive::core
