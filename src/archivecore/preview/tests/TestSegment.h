#pragma once

// Segments as the camera recording writes them (H.264 in MPEG-TS from the SMPTE test picture) and the size of
// a PNG, for the preview tests and the preview benchmark. Free of the test framework, so that a benchmark can
// link it.

#include <QByteArray>

#include <optional>
#include <string>
#include <utility>

namespace preview_test_media {

struct SegmentShape
{
    int frames = 25;
    int width = 320;
    int height = 240;
    int frameRate = 25;
    // Further properties of videotestsrc and x264enc ("horizontal-speed=8", "bitrate=4000"); none by default.
    std::string sourceOptions;
    std::string encoderOptions;
    int timeoutSeconds = 60;
};

// Writes the segment, a key frame every second; GStreamer must be initialised. Nothing when it was made; else
// the parser's message when the pipeline could not be built, or an empty text when it did not reach its end
// within the time-out.
std::optional<std::string> makeSegment(const std::string& path, const SegmentShape& shape);

// Width and height from a PNG's header; nothing when the bytes are no PNG.
std::optional<std::pair<int, int>> pngSize(const QByteArray& bytes);

} // namespace preview_test_media
