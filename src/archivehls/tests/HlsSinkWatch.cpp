#include "HlsSinkWatch.h"

#include <cstring>
#include <utility>

namespace qel::archive::hls::tests {

GstElement* splitMuxerOf(GstElement* hlsSink);

namespace {

bool madeBy(GstElement* element, const char* factory)
{
    GstElementFactory* made = gst_element_get_factory(element);
    return made != nullptr && std::strcmp(GST_OBJECT_NAME(made), factory) == 0;
}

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
    return TRUE;
}

GstElement* splitMuxerOf(GstElement* hlsSink)
{
    GstElement* split = nullptr;
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(hlsSink));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && split == nullptr) {
        switch (gst_iterator_next(children, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (madeBy(element, "splitmuxsink")) {
                split = GST_ELEMENT(gst_object_ref(element));
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(children);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return split;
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
