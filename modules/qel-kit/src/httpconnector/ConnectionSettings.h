#pragma once

#include <QString>

namespace http {

// An endpoint of a device service.
struct ConnectionSettings
{
    QString host;
    int port = 0;
};

// Whether an endpoint can be used: a host and a port above 0.
bool testConnectionSettings(const ConnectionSettings& settings);

} // namespace http
