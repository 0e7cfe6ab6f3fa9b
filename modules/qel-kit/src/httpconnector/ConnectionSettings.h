#pragma once

#include <QMetaType>
#include <QString>

namespace http {

// An endpoint of a device service.
struct ConnectionSettings
{
    QString host;
    int port = 0;

    // Hosts compare as texts, case-sensitively.
    bool operator==(const ConnectionSettings& other) const;
    bool operator!=(const ConnectionSettings& other) const;
};

// Whether an endpoint can be used: a host and a port above 0.
bool testConnectionSettings(const ConnectionSettings& settings);

} // namespace http

// Carried by queued signals of the device connections.
Q_DECLARE_METATYPE(http::ConnectionSettings)
