/*
 * Makes an H.264 test stream by running a textual GStreamer pipeline to its end, and reads a
 * picture's size from PNG bytes without decoding them. makeSegment blocks its caller until the
 * pipeline reports end of stream or an error, or the time-out passes. The two functions share no
 * state.
 */
#include "TestSegment.h"

#include <gst/gst.h>

namespace preview_test_media {

std::optional<std::string> makeSegment(const std::string& path, const SegmentShape& shape)
{
    const auto withOptions = [](const std::string& options) { return options.empty() ? options : " " + options; };
    const std::string description = "videotestsrc num-buffers=" + std::to_string(shape.frames) + " pattern=smpte"
                                    + withOptions(shape.sourceOptions) + " ! video/x-raw,width="
                                    + std::to_string(shape.width) + ",height=" + std::to_string(shape.height)
                                    + ",framerate=" + std::to_string(shape.frameRate) + "/1 ! x264enc tune=zerolatency"
                                    + withOptions(shape.encoderOptions) + " key-int-max="
                                    + std::to_string(shape.frameRate) + " ! mpegtsmux ! filesink location=" + path;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can set an error and still return a partial pipeline, so both are released; the
    // text is copied first because g_clear_error frees it.
    if (error != nullptr) {
        const std::string message = error->message;
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return message;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(shape.timeoutSeconds) * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool made = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!made) {
        return std::string();
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> pngSize(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach to the end of the height: 8 of signature, then 4 each of chunk length, chunk
    // type, width and height.
    if (bytes.size() < 24 || !bytes.startsWith(signature) || bytes.mid(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto number = [&](int at) {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            // Big-endian: 00 00 07 80 gives 7 * 256 + 128 = 1920. Without the unsigned cast 0x80
            // could turn negative and spoil the higher bytes.
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return std::make_pair(number(16), number(20));
}

} // namespace preview_test_media
