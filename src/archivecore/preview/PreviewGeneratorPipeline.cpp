/*
 * Decodes a segment with GStreamer, keeps one frame, crops it and writes it as a PNG to a fixed
 * output path. The decoding pipeline is built anew for each request, while the encoding one is
 * built once and reused. handoffCallback() captures the frame on a streaming thread, setCropRect()
 * reads its size from the captured caps, and startFeed() hands the buffer to the encoder. The
 * capture fields are shared between these steps, so each pipeline is stopped before the capture is
 * read or released here.
 */
#include "archivecore/preview/PreviewGeneratorPipeline.h"

#include "log/Logger.h"

#include <gst/gst.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qel::archive::preview {

using appkit::logger::SeverityLevel;
using qel::video::detector::core::FrameRect;

namespace preview_generator_pipeline {

// An empty path is answered without asking the file system.
bool fileExists(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    // A path that cannot be examined counts as missing.
    return std::filesystem::exists(std::filesystem::u8path(path), error) && !error;
}

// Waits for the end of a run; false when the limit passed first.
bool waitForEnd(GstElement* pipeline, std::chrono::milliseconds limit)
{
    // An error ends the wait just as the end of the stream does, so true means the run is over,
    // not that it succeeded. The limit is converted to nanoseconds: 1000 ms becomes 1,000,000,000.
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(limit.count()) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr;
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return ended;
}

GstElement* parse(const char* description)
{
    // Building a pipeline before GStreamer is started would abort the process.
    if (!gst_is_initialized()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGeneratorPipeline: GStreamer is not initialised; cannot build '"
                                         << description << "'";
        return nullptr;
    }
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    // GStreamer can report an error and still return a partly built pipeline. That counts as a
    // failure here, and the partial pipeline has to be released as well.
    if (error != nullptr) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGeneratorPipeline: cannot build '" << description
                                         << "': " << error->message;
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return nullptr;
    }
    return pipeline;
}

} // namespace preview_generator_pipeline

PreviewGeneratorPipeline::PreviewGeneratorPipeline(const std::string& outputPath)
    : m_outputPath(outputPath)
{
    createOutPipeline();
}

PreviewGeneratorPipeline::~PreviewGeneratorPipeline()
{
    // The encoder is stopped first, so that no startFeed() can run while the capture is released.
    destroyOutPipeline();
    dropCapture();
}

void PreviewGeneratorPipeline::generatePreview(const std::string& segmentPath, unsigned int offsetMs,
                                               const FrameRect& rect)
{
    if (!preview_generator_pipeline::fileExists(segmentPath)) {
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: file '" << segmentPath << "' isn't exist";
        return;
    }
    // Turns away a rectangle only when both sides are zero. One with a single zero side, such as
    // 0x50, is decoded and then refused in setCropRect(), where right equals left.
    if (rect.width == 0 && rect.height == 0) {
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: rect is empty";
        return;
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: generate preview from '" << segmentPath << "' at "
                                     << offsetMs << " ms rect [x=" << rect.x << ", y=" << rect.y
                                     << ", w=" << rect.width << ", h=" << rect.height << "]";
    // Kept for the log record of an encoding that runs out of time.
    m_segmentPath = segmentPath;
    // False means that the time limit passed; a frame captured before that is dropped too.
    if (!extractBuffer(segmentPath, offsetMs)) {
        dropCapture();
        return;
    }
    // The decoding ended without a frame later than the offset, or its pipeline could not be
    // built. Nothing is held, so there is nothing to drop.
    if (!m_captured) {
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: buffer at " << offsetMs << " ms in file "
                                         << segmentPath << " is not reached";
        return;
    }
    // The margins have to be set first: the reused crop element still carries those of the
    // previous picture.
    if (setCropRect(rect)) {
        saveBufferToPng();
    }
    dropCapture();
}

void PreviewGeneratorPipeline::setBusLimits(std::chrono::milliseconds decode, std::chrono::milliseconds encode)
{
    m_decodeLimit = decode;
    m_encodeLimit = encode;
}

std::optional<std::uint64_t> PreviewGeneratorPipeline::lastFrameTimestamp() const
{
    // Outlives dropCapture(), so it can be asked after generatePreview(). It is cleared when the
    // next extraction begins and stays empty if that one captures no frame.
    return m_lastTimestamp;
}

void PreviewGeneratorPipeline::destroyOutPipeline()
{
    // m_crop holds a reference of its own from gst_bin_get_by_name(), apart from the pipeline's.
    if (m_crop != nullptr) {
        gst_object_unref(m_crop);
        m_crop = nullptr;
    }
    if (m_outPipeline != nullptr) {
        // GStreamer requires an element to be in the NULL state before its last reference goes.
        gst_element_set_state(m_outPipeline, GST_STATE_NULL);
        gst_object_unref(m_outPipeline);
        m_outPipeline = nullptr;
    }
}

void PreviewGeneratorPipeline::handoffCallback(GstElement* /*sink*/, GstBuffer* buffer, GstPad* pad, void* self)
{
    auto* pipeline = static_cast<PreviewGeneratorPipeline*>(self);
    // Decoding runs on to the end of the file after the capture; the later frames are ignored
    // here.
    if (pipeline->m_captured) {
        return;
    }
    const GstClockTime timestamp = GST_BUFFER_PTS(buffer);
    // Takes the first frame strictly later than the offset. With an offset of 1000 ms, a frame at
    // exactly 1000 ms is passed over and one at 1040 ms is taken. Frames without a timestamp
    // cannot be placed and are skipped.
    if (!GST_CLOCK_TIME_IS_VALID(timestamp)
        || timestamp <= static_cast<std::uint64_t>(pipeline->m_offsetMs) * GST_MSECOND) {
        return;
    }
    // The sink lends its buffer for the length of the callback, so a copy is kept. The caps come
    // with a reference of their own; dropCapture() releases both.
    pipeline->m_buffer = gst_buffer_copy(buffer);
    pipeline->m_caps = gst_pad_get_current_caps(pad);
    pipeline->m_lastTimestamp = timestamp;
    pipeline->m_captured = true;
}

void PreviewGeneratorPipeline::startFeed(GstElement* source, unsigned int /*length*/, void* self)
{
    auto* pipeline = static_cast<PreviewGeneratorPipeline*>(self);
    // appsrc may ask for data again after the one frame has been handed over.
    if (pipeline->m_buffer == nullptr) {
        return;
    }
    GstFlowReturn result = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", pipeline->m_buffer, &result);
    // The "push-buffer" signal takes no ownership, so our reference is released here. Clearing the
    // pointer keeps dropCapture() from releasing it a second time.
    gst_buffer_unref(pipeline->m_buffer);
    pipeline->m_buffer = nullptr;
}

bool PreviewGeneratorPipeline::extractBuffer(const std::string& path, unsigned int offsetMs)
{
    // The callback reads m_captured and m_offsetMs on the streaming thread, so both are set before
    // the pipeline plays.
    dropCapture();
    m_lastTimestamp.reset();
    m_offsetMs = offsetMs;
    GstElement* pipeline
        = preview_generator_pipeline::parse("filesrc name=src ! tsdemux ! h264parse ! avdec_h264 ! fakesink name=sink");
    if (pipeline == nullptr) {
        // Not a timeout: m_captured is still false, and generatePreview() stops on that.
        return true;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Set as a property rather than written into the description, so spaces or quotes in the path
    // need no escaping.
    g_object_set(source, "location", path.c_str(), nullptr);
    g_object_set(sink, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(handoffCallback), this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Waits for the whole file, not just for the wanted frame, so the limit has to cover a full
    // decode. If decoding breaks off with an error after the capture, the frame is still used.
    const bool ended = preview_generator_pipeline::waitForEnd(pipeline, m_decodeLimit);
    if (!ended) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGeneratorPipeline: decoding of '" << path << "' did not end within "
                                         << m_decodeLimit.count() << " ms; no preview is made";
    }
    // Stops the streaming threads: only then are the capture's fields read here.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    return ended;
}

bool PreviewGeneratorPipeline::setCropRect(const FrameRect& rect)
{
    int width = 0;
    int height = 0;
    const GstStructure* structure = m_caps != nullptr ? gst_caps_get_structure(m_caps, 0) : nullptr;
    if (structure == nullptr || !gst_structure_get_int(structure, "width", &width)
        || !gst_structure_get_int(structure, "height", &height)) {
        // The crop element would keep the previous preview's margins: nothing is encoded.
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGeneratorPipeline: no frame width/height available";
        return false;
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: frame size=" << width << "x" << height;
    // Cut to the frame: the crop element would refuse margins beyond it.
    const int left = std::min<int>(rect.x, width);
    const int top = std::min<int>(rect.y, height);
    const int right = std::min(rect.x + rect.width, width);
    const int bottom = std::min(rect.y + rect.height, height);
    // True for a rectangle wholly outside the frame: x=2000 in a frame 1920 wide gives left=1920
    // and right=1920.
    if (right <= left || bottom <= top) {
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: rect [x=" << rect.x << ", y=" << rect.y
                                         << ", w=" << rect.width << ", h=" << rect.height
                                         << "] leaves nothing of the frame";
        return false;
    }
    // Null when the encoding pipeline could not be built.
    if (m_crop == nullptr) {
        return false;
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewGeneratorPipeline: crop top=" << top << ", left=" << left
                                     << ", right=" << width - right << ", bottom=" << height - bottom;
    // videocrop takes the widths to cut from each side, not a rectangle. For a 1920x1080 frame and
    // x=1800, y=100, w=200, h=300, right is cut to 1920 and bottom is 400, so the margins are left
    // 1800, top 100, right 0 and bottom 680.
    g_object_set(m_crop, "top", top, "left", left, "right", width - right, "bottom", height - bottom, nullptr);
    return true;
}

bool PreviewGeneratorPipeline::saveBufferToPng()
{
    if (m_outPipeline == nullptr) {
        return false;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(m_outPipeline), "src");
    // A raw frame does not describe itself: the encoder learns its size and pixel format from
    // these caps, so they are set before the pipeline plays.
    g_object_set(source, "caps", m_caps, "format", GST_FORMAT_TIME, nullptr);
    gst_element_set_state(m_outPipeline, GST_STATE_PLAYING);
    const bool ended = preview_generator_pipeline::waitForEnd(m_outPipeline, m_encodeLimit);
    // Closes the output file, stops the thread that runs startFeed() and readies the pipeline for
    // the next picture.
    gst_element_set_state(m_outPipeline, GST_STATE_NULL);
    gst_object_unref(source);
    if (!ended) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGeneratorPipeline: encoding of the picture from '" << m_segmentPath
                                         << "' did not end within " << m_encodeLimit.count()
                                         << " ms; no preview is made";
        std::error_code error;
        // A half-written file must not be read as a picture.
        std::filesystem::remove(std::filesystem::u8path(m_outputPath), error);
    }
    return ended;
}

void PreviewGeneratorPipeline::createOutPipeline()
{
    // With snapshot=true pngenc ends the stream after one picture. That is the end waitForEnd()
    // waits for, since startFeed() sends no end of stream itself.
    m_outPipeline = preview_generator_pipeline::parse(
        "appsrc name=src ! videoconvert ! videocrop name=crop ! pngenc snapshot=true ! filesink name=sink");
    if (m_outPipeline == nullptr) {
        return;
    }
    // This reference is kept as long as the pipeline, as setCropRect() needs the element for each
    // picture.
    m_crop = gst_bin_get_by_name(GST_BIN(m_outPipeline), "crop");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(m_outPipeline), "sink");
    g_object_set(sink, "location", m_outputPath.c_str(), nullptr);
    gst_object_unref(sink);
    // Connected once: the pipeline is reused for every picture.
    GstElement* source = gst_bin_get_by_name(GST_BIN(m_outPipeline), "src");
    g_signal_connect(source, "need-data", G_CALLBACK(startFeed), this);
    gst_object_unref(source);
}

void PreviewGeneratorPipeline::dropCapture()
{
    // Each pointer is cleared once released, so repeated calls do no harm: the capture is dropped
    // before an extraction, after a picture and in the destructor.
    if (m_buffer != nullptr) {
        gst_buffer_unref(m_buffer);
        m_buffer = nullptr;
    }
    if (m_caps != nullptr) {
        gst_caps_unref(m_caps);
        m_caps = nullptr;
    }
    m_captured = false;
}

} // namespace qel::archive::preview
