/*
 * Converts a set of RTSP transports to "+"-joined text, back from such text, and to the integer
 * handed to GStreamer. Both text directions use one table, so a name and its flag are paired in a
 * single place, and no call leaves state behind for the next.
 */
#include "core/gst/RtspProtocols.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <set>

namespace zef::gst {

namespace {

using ProtocolName = QPair<QString, RtspProtocols::Protocol>;

// Both conversions walk the names in this order.
const QList<ProtocolName> rtspProtocolList{
    {QStringLiteral("tcp"), RtspProtocols::Tcp},
    {QStringLiteral("udp"), RtspProtocols::Udp},
    {QStringLiteral("udp-mcast"), RtspProtocols::UdpMcast},
};

constexpr int allProtocolsMask = RtspProtocols::Udp | RtspProtocols::UdpMcast | RtspProtocols::Tcp;

} // namespace

QString RtspProtocols::protocolsToString(QFlags<Protocol> flags)
{
    QStringList names;
    for (const auto& entry : rtspProtocolList)
    {
        if (flags.testFlag(entry.second))
            names << entry.first;
    }
    return names.join(QLatin1Char('+'));
}

int RtspProtocols::protocolsToGst(QFlags<Protocol> flags)
{
    // Bits outside the three transports are dropped: 0xff becomes 7, and an empty set stays 0.
    return static_cast<int>(flags) & allProtocolsMask;
}

QFlags<RtspProtocols::Protocol> RtspProtocols::parseToProtocols(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('+'));
    // As a set, order and repeats in the text do not matter; the empty part in "tcp++udp" matches
    // no table entry.
    const std::set<QString> names(parts.begin(), parts.end());

    QFlags<Protocol> result;
    for (const auto& entry : rtspProtocolList)
    {
        if (names.count(entry.first) != 0)
            result |= entry.second;
    }
    // The fallback is 4 | 2 = 6, so an empty set written as "" is not read back as empty.
    if (!result)
        return QFlags<Protocol>(Tcp | UdpMcast);
    return result;
}

} // namespace zef::gst
