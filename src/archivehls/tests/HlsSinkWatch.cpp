/*
 * Listens to element-added on every bin of the process from construction to destruction and picks
 * out the HLS sinks. A sink is reported when it takes in its split muxer and again when a pipeline
 * takes it in. The lookups return references that the caller must release.
 */
#include "HlsSinkWatch.h"

#include "archivehls/RecorderParts.h"

#include <cstring>
#include <utility>

namespace qel::archive::hls::tests {

GstElement* splitMuxerOf(GstElement* hlsSink);

namespace {

using internal::madeBy;

// The split muxer's element of the property (a new reference); null when there is none.
GstElement* splitMuxerPart(GstElement* hlsSink, const char* property)
{
    GstElement* part = nullptr;
    if (GstElement* split = splitMuxerOf(hlsSink)) {
        g_object_get(split, property, &part, nullptr);
        gst_object_unref(split);
    }
    return part;
}

} // namespace

HlsSinkWatch::HlsSinkWatch(Made made, Added added)
    : m_made(std::move(made))
    , m_added(std::move(added))
    , m_signal(g_signal_lookup("element-added", GST_TYPE_BIN))
{
    // An emission hook belongs to the signal, not to one object, so bins created later are heard
    // without connecting to each.
    m_hook = g_signal_add_emission_hook(m_signal, 0, &HlsSinkWatch::onElementAdded, this, nullptr);
}

HlsSinkWatch::~HlsSinkWatch()
{
    g_signal_remove_emission_hook(m_signal, m_hook);
}

gboolean HlsSinkWatch::onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer self)
{
    if (count < 2) {
        return TRUE;
    }
    auto* bin = GST_ELEMENT(g_value_get_object(&values[0]));
    auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
    auto* watch = static_cast<HlsSinkWatch*>(self);
    // The sink adds its split muxer as it is made.
    if (watch->m_made && madeBy(bin, "hlssink2") && madeBy(element, "splitmuxsink")) {
        watch->m_made(bin);
    }
    if (watch->m_added && GST_IS_PIPELINE(bin) && madeBy(element, "hlssink2")) {
        watch->m_added(bin, element);
    }
    // TRUE keeps the hook installed; FALSE would remove it after this emission, and later sinks
    // would go unheard.
    return TRUE;
}

GstElement* splitMuxerOf(GstElement* hlsSink)
{
    return internal::childMadeBy(GST_BIN(hlsSink), "splitmuxsink");
}

GstElement* muxerOf(GstElement* hlsSink)
{
    return splitMuxerPart(hlsSink, "muxer");
}

GstElement* fileSinkOf(GstElement* hlsSink)
{
    return splitMuxerPart(hlsSink, "sink");
}

} // namespace qel::archive::hls::tests
