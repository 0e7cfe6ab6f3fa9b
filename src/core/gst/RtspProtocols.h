#pragma once

#include <QFlags>
#include <QString>

namespace zef::gst {

// RTSP lower transports a camera stream may use; the values are the bits of
// GStreamer's RTSP lower-transport flags, so they can be handed to "rtspsrc".
class RtspProtocols
{
public:
    enum Protocol
    {
        Udp = 1,
        UdpMcast = 2,
        Tcp = 4,
    };
    Q_DECLARE_FLAGS(Protocols, Protocol)

    // Names of the set flags in the order tcp, udp, udp-mcast, joined by "+".
    static QString protocolsToString(QFlags<Protocol> flags);
    // Value for the "protocols" property of "rtspsrc".
    static int protocolsToGst(QFlags<Protocol> flags);
    // Exact (case-sensitive) names separated by "+"; nothing recognised gives tcp and udp-mcast.
    static QFlags<Protocol> parseToProtocols(const QString& text);
};

} // namespace zef::gst

Q_DECLARE_OPERATORS_FOR_FLAGS(zef::gst::RtspProtocols::Protocols)
