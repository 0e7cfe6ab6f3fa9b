#pragma once

#include "core/gst/RtspProtocols.h"

#include <QString>

namespace qelcore {

// Everything needed to open one camera stream over RTSP.
struct RtspEntrySettings
{
    QString host;
    int port = 0;
    // Path on the server without the leading "/".
    QString path;
    QString login;
    QString password;
    QFlags<zef::gst::RtspProtocols::Protocol> protocols{zef::gst::RtspProtocols::Tcp
                                                        | zef::gst::RtspProtocols::UdpMcast};

    bool operator==(const RtspEntrySettings& other) const;
    bool operator!=(const RtspEntrySettings& other) const;
};

} // namespace qelcore
