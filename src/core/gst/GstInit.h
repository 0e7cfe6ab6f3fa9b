#pragma once

namespace zef::gst {

// Initialises GStreamer once, before any pipeline is built. GStreamer takes its own command-line options
// out of the arguments; argc follows.
void gstInit(int& argc, char** argv);

} // namespace zef::gst
