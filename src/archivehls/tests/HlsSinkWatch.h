#pragma once

#include <gst/gst.h>

#include <functional>

// What the recorder tests reach inside a recorder's pipeline: the pipeline and its HLS sink, as the recorder adds
// the sink at a start.
namespace qel::archive::hls::tests {

// Hears every "hlssink2" made and added to a pipeline while it lives, on the thread that does it: made, before its
// recorder connects to it; added, before the pipeline starts.
class HlsSinkWatch
{
public:
    using Made = std::function<void(GstElement* sink)>;
    using Added = std::function<void(GstElement* pipeline, GstElement* sink)>;

    HlsSinkWatch(Made made, Added added);
    ~HlsSinkWatch();
    HlsSinkWatch(const HlsSinkWatch&) = delete;
    HlsSinkWatch& operator=(const HlsSinkWatch&) = delete;

private:
    static gboolean onElementAdded(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);

    Made m_made;
    Added m_added;
    guint m_signal = 0;
    gulong m_hook = 0;
};

// The sink's split muxer, its muxer and its file sink (new references); null when there is none.
GstElement* splitMuxerOf(GstElement* hlsSink);
GstElement* muxerOf(GstElement* hlsSink);
GstElement* fileSinkOf(GstElement* hlsSink);

} // namespace qel::archive::hls::tests
