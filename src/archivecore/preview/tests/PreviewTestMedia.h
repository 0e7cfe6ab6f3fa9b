#pragma once

#include "TestSegment.h"

#include <optional>
#include <string>
#include <utility>

namespace preview_test_media {

// Initialises GStreamer for the test program.
void initGstreamer();

// Recorded segments as the camera recording writes them (H.264 in MPEG-TS, 1 s at 25 frames per second),
// made once per test program in a folder of its own; absolute paths.
const std::string& smallSegment(); // 320 x 240
const std::string& largeSegment(); // 1920 x 1080

// Width and height from a PNG file's header; nothing when it cannot be read or is no PNG.
std::optional<std::pair<int, int>> pngFileSize(const std::string& path);

} // namespace preview_test_media
