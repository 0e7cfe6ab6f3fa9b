#pragma once

#include "video/TrackRects.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace qel::archive::preview {

// Turns one moment of one recorded segment file into one PNG of a target: the whole segment is decoded, the
// first frame strictly after the offset is kept, cropped to the rectangle (cut to the frame) and written to
// the output file. Blocks the caller for both runs; each run is bounded by a time limit, so that a segment
// that never ends cannot hold the caller. Needs GStreamer initialised. One thread at a time.
class PreviewGeneratorPipeline
{
public:
    static constexpr std::chrono::milliseconds decodeLimit{60000};
    static constexpr std::chrono::milliseconds encodeLimit{10000};

    explicit PreviewGeneratorPipeline(const std::string& outputPath);
    ~PreviewGeneratorPipeline();
    PreviewGeneratorPipeline(const PreviewGeneratorPipeline&) = delete;
    PreviewGeneratorPipeline& operator=(const PreviewGeneratorPipeline&) = delete;

    // On success the output file holds the picture; otherwise nothing is written. segmentPath is UTF-8.
    void generatePreview(const std::string& segmentPath, unsigned int offsetMs,
                         const qel::video::detector::core::FrameRect& rect);

    // Tests shorten the waits on the buses.
    void setBusLimits(std::chrono::milliseconds decode, std::chrono::milliseconds encode);
    // Presentation time (ns) of the frame taken by the last decoding run, if one was taken.
    std::optional<std::uint64_t> lastFrameTimestamp() const;

    void destroyOutPipeline();

private:
    static void handoffCallback(GstElement* sink, GstBuffer* buffer, GstPad* pad, void* self);
    static void startFeed(GstElement* source, unsigned int length, void* self);

    bool extractBuffer(const std::string& path, unsigned int offsetMs);
    // False when no crop can be set, so that nothing is encoded.
    bool setCropRect(const qel::video::detector::core::FrameRect& rect);
    bool saveBufferToPng();
    void createOutPipeline();
    void dropCapture();

    unsigned int m_offsetMs = 0;
    GstBuffer* m_buffer = nullptr;
    bool m_captured = false;
    GstCaps* m_caps = nullptr;
    std::optional<std::uint64_t> m_lastTimestamp;
    std::string m_outputPath;
    // For the log lines of the encoding run.
    std::string m_segmentPath;
    GstElement* m_outPipeline = nullptr;
    GstElement* m_crop = nullptr;
    std::chrono::milliseconds m_decodeLimit = decodeLimit;
    std::chrono::milliseconds m_encodeLimit = encodeLimit;
};

} // namespace qel::archive::preview
