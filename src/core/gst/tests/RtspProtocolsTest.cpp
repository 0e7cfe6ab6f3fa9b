/*
 * Checks the RTSP transport conversions: flags to text, text to flags, and flags to the GStreamer
 * value. Two parameterised suites hold the rows for writing and parsing, and the plain tests at
 * the end join both directions in a round trip and check the mask. Flags are compared as integers,
 * with udp 1, udp-mcast 2 and tcp 4.
 */
#include "core/gst/RtspProtocols.h"

#include <gtest/gtest.h>

#include <ostream>

using zef::gst::RtspProtocols;

namespace {

struct ToStringCase
{
    // A plain int, so that a row can also hold bits outside the enumeration, such as 8.
    int flags;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const ToStringCase& c)
{
    return os << c.flags;
}

class RtspProtocolsToString : public ::testing::TestWithParam<ToStringCase>
{
};

TEST_P(RtspProtocolsToString, WritesNamesInTableOrder)
{
    const auto& c = GetParam();
    EXPECT_EQ(RtspProtocols::protocolsToString(RtspProtocols::Protocols(c.flags)).toStdString(), c.text);
}

// Names follow the table and not the bit values: 5 is udp (1) and tcp (4), yet tcp is written
// first.
INSTANTIATE_TEST_SUITE_P(Flags, RtspProtocolsToString,
    ::testing::Values(ToStringCase{7, "tcp+udp+udp-mcast"},
                      ToStringCase{RtspProtocols::Udp | RtspProtocols::Tcp, "tcp+udp"},
                      ToStringCase{RtspProtocols::UdpMcast, "udp-mcast"},
                      ToStringCase{RtspProtocols::Tcp | RtspProtocols::UdpMcast, "tcp+udp-mcast"},
                      ToStringCase{0, ""},
                      // bits beyond the three transports carry no name
                      ToStringCase{8 | RtspProtocols::Udp, "udp"}));

struct ParseCase
{
    const char* text;
    int flags;
};

// The quotes make an empty text or a leading space visible in a failure message.
std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << "'" << c.text << "'";
}

class RtspProtocolsParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(RtspProtocolsParse, SetsFlagsOfExactNames)
{
    const auto& c = GetParam();
    EXPECT_EQ(static_cast<int>(RtspProtocols::parseToProtocols(QString::fromUtf8(c.text))), c.flags) << c.text;
}

// The rows expecting 6 reach the fallback of tcp (4) and udp-mcast (2), because no part matches
// exactly. One recognised name is enough to avoid it, so "tcp+sctp" gives 4.
INSTANTIATE_TEST_SUITE_P(Texts, RtspProtocolsParse,
    ::testing::Values(ParseCase{"udp+tcp", 5},
                      ParseCase{"tcp++udp", 5},
                      ParseCase{"udp-mcast", 2},
                      ParseCase{"udp", 1},
                      ParseCase{"tcp+tcp", 4},
                      ParseCase{"tcp+udp+udp-mcast", 7},
                      ParseCase{"", 6},
                      ParseCase{"+", 6},
                      ParseCase{"TCP", 6},
                      ParseCase{"sctp", 6},
                      ParseCase{" tcp", 6},
                      ParseCase{"tcp+sctp", 4}));

TEST(RtspProtocols, EveryNonEmptySetSurvivesTextRoundTrip)
{
    // 1 to 7 runs through every non-empty combination of the three bits.
    for (int flags = 1; flags <= 7; ++flags)
    {
        const auto text = RtspProtocols::protocolsToString(RtspProtocols::Protocols(flags));
        EXPECT_EQ(static_cast<int>(RtspProtocols::parseToProtocols(text)), flags) << text.toStdString();
    }
    // The empty set is the exception: it is written as "", which parses to the fallback 6.
    EXPECT_EQ(static_cast<int>(RtspProtocols::parseToProtocols(RtspProtocols::protocolsToString({}))), 6);
}

TEST(RtspProtocols, GstValueIsMaskedToTransportBits)
{
    EXPECT_EQ(RtspProtocols::protocolsToGst(RtspProtocols::Tcp | RtspProtocols::Udp | RtspProtocols::UdpMcast), 7);
    EXPECT_EQ(RtspProtocols::protocolsToGst(RtspProtocols::Protocols(0xff)), 7);
    EXPECT_EQ(RtspProtocols::protocolsToGst(RtspProtocols::Tcp), 4);
    EXPECT_EQ(RtspProtocols::protocolsToGst({}), 0);
}

} // namespace
