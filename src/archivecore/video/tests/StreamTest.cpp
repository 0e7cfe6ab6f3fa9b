/*
 * Checks the record of one RTSP stream: the address it forms from its settings, the properties
 * that stay fixed, and the signal that reports a new address. A table of cases feeds the address
 * test, which also makes sure that neither login nor password turns up in the result. The other
 * tests attach spies to the stream's signals before calling setters, so that both a report and its
 * absence can be seen.
 */
#include "archivecore/video/Stream.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace stream_test {
namespace {

using qel::archive::video::Stream;

// One set of settings and, in address, the whole text expected from them.
struct AddressCase
{
    const char* host;
    int port;
    const char* path;
    const char* login;
    const char* password;
    const char* address;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// a failing case is then shown by its address instead of raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.address;
}

class StreamAddress : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(StreamAddress, IsFormedFromHostPortAndPathWithoutUserInformation)
{
    const auto& c = GetParam();
    qelcore::RtspEntrySettings rtsp;
    rtsp.host = c.host;
    rtsp.port = c.port;
    rtsp.path = c.path;
    rtsp.login = QString::fromUtf8(c.login);
    rtsp.password = QString::fromUtf8(c.password);
    const Stream stream("s0", rtsp);
    const auto address = stream.fullSizeUrl().toStdString();
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(Stream::rtspUrl(rtsp).toStdString(), c.address);
    // Searching for an empty string succeeds at position 0, so cases without a password would fail
    // the check.
    if (!std::string(c.password).empty()) {
        EXPECT_EQ(address.find(c.password), std::string::npos);
        // Percent-encoding would hide a password from the plain search: "p@ss" would appear as
        // "p%40ss".
        EXPECT_EQ(address.find(QUrl::toPercentEncoding(rtsp.password).toStdString()), std::string::npos);
    }
    if (!std::string(c.login).empty()) {
        EXPECT_EQ(address.find(c.login), std::string::npos);
    }
}

// The path is joined as it stands: a leading slash gives a double one, and an empty path leaves
// the closing slash.
INSTANTIATE_TEST_SUITE_P(
    Entries, StreamAddress,
    ::testing::Values(AddressCase{"192.0.2.10", 554, "stream1", "", "", "rtsp://192.0.2.10:554/stream1"},
                      AddressCase{"192.0.2.10", 554, "/stream1", "", "", "rtsp://192.0.2.10:554//stream1"},
                      AddressCase{"camera.local", 8554, "live/main", "", "", "rtsp://camera.local:8554/live/main"},
                      AddressCase{"192.0.2.10", 554, "stream1", "", "secret", "rtsp://192.0.2.10:554/stream1"},
                      AddressCase{"192.0.2.10", 554, "stream1", "ad@min:x", "p@ss:w/rd?#%",
                                  "rtsp://192.0.2.10:554/stream1"},
                      AddressCase{"192.0.2.10", 554, "", "operator", "s3cret", "rtsp://192.0.2.10:554/"}));

TEST(StreamRecord, IsNamedAfterItsIdAndHasNoPreview)
{
    qelcore::RtspEntrySettings rtsp;
    rtsp.host = "192.0.2.10";
    rtsp.port = 554;
    rtsp.path = "stream1";
    Stream stream("3", rtsp);
    QSignalSpy named(stream.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::nameChanged);
    QSignalSpy preview(stream.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::previewUrlChanged);
    EXPECT_EQ(stream.id(), "3");
    EXPECT_EQ(stream.name(), "Stream 3");
    EXPECT_EQ(stream.previewUrl(), "");
    // Both setters are called with new values, yet they neither change the record nor send a
    // signal.
    stream.setName("Front");
    stream.setPreviewUrl("rtsp://192.0.2.10:554/preview");
    EXPECT_EQ(stream.name(), "Stream 3");
    EXPECT_EQ(stream.previewUrl(), "");
    EXPECT_EQ(named.size(), 0);
    EXPECT_EQ(preview.size(), 0);
}

TEST(StreamRecord, NewAddressIsReportedOnce)
{
    qelcore::RtspEntrySettings rtsp;
    rtsp.host = "192.0.2.10";
    rtsp.port = 554;
    rtsp.path = "stream1";
    Stream stream("s0", rtsp);
    QSignalSpy changed(stream.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::fullSizeUrlChanged);
    stream.setFullSizeUrl("rtsp://192.0.2.11:8554/other");
    EXPECT_EQ(stream.fullSizeUrl(), "rtsp://192.0.2.11:8554/other");
    // Has to stop the test on failure, because the next line reads the first report.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), "rtsp://192.0.2.11:8554/other");
}

} // namespace
} // namespace stream_test
