#include "PreviewTestMedia.h"

#include "core/gst/GstInit.h"

#include <QFile>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>

namespace preview_test_media {

namespace {

QTemporaryDir& mediaFolder()
{
    static QTemporaryDir folder;
    return folder;
}

std::string makeSegment(const std::string& name, int width, int height)
{
    initGstreamer();
    const std::string path = mediaFolder().path().toStdString() + "/" + name;
    const std::string description = "videotestsrc num-buffers=25 pattern=smpte ! video/x-raw,width=" + std::to_string(width)
                                    + ",height=" + std::to_string(height)
                                    + ",framerate=25/1 ! x264enc tune=zerolatency key-int-max=25 ! mpegtsmux ! filesink location="
                                    + path;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << "cannot make " << name << ": " << error->message;
        g_clear_error(&error);
        return path;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) << "cannot make " << name;
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return path;
}

} // namespace

void initGstreamer()
{
    static const bool done = [] {
        int argc = 1;
        char name[] = "preview_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
        return true;
    }();
    (void)done;
}

const std::string& smallSegment()
{
    static const std::string path = makeSegment("small.ts", 320, 240);
    return path;
}

const std::string& largeSegment()
{
    static const std::string path = makeSegment("large.ts", 1920, 1080);
    return path;
}

std::optional<std::pair<int, int>> pngSize(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || !bytes.startsWith(signature) || bytes.mid(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto number = [&](int at) {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return std::make_pair(number(16), number(20));
}

std::optional<std::pair<int, int>> pngFileSize(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return pngSize(file.readAll());
}

} // namespace preview_test_media
