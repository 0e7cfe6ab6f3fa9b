#pragma once

#include "core/archive/SourceCameraStreamSettings.h"

#include "httpconnector/ConnectionSettings.h"

#include <QString>

#include <string>
#include <vector>

namespace qel::archive::core {

// One stored source as kept in the sources file.
struct SourceSettings
{
    QString id;
    std::string name; // UTF-8
    // The id the device service reports.
    QString deviceId;
    // The device service's HTTP and feed endpoints share the host and differ by port.
    http::ConnectionSettings http;
    http::ConnectionSettings broadcast;
    std::vector<SourceCameraStreamSettings> streams;
};

} // namespace qel::archive::core
