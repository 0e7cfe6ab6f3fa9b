#include "archivehls/RecorderParts.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"

#include <QByteArray>

#include <chrono>

namespace qel::archive::hls::internal {

using appkit::logger::SeverityLevel;

long long currentSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ElementMaker::~ElementMaker()
{
    if (!done) {
        for (GstElement* element : made) {
            gst_object_unref(element);
        }
    }
}

GstElement* ElementMaker::make(const char* factory, const char* name)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Cannot make GStreamer element " << factory;
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo(factory)
                                                         << exception::ExceptionInfo("GStreamer element missing"));
    }
    // Owned here until handed to the pipeline or kept with a reference of the recorder's own.
    gst_object_ref_sink(element);
    made.push_back(element);
    return element;
}

void ElementMaker::release()
{
    done = true;
}

void setRtspSource(GstElement* source, QFlags<zef::gst::RtspProtocols::Protocol> protocols, const char* url)
{
    g_object_set(source, "latency", 0u, nullptr);
    g_object_set(source, "protocols", zef::gst::RtspProtocols::protocolsToGst(protocols), nullptr);
    g_object_set(source, "location", url, nullptr);
}

void setRtspCredentials(GstElement* source, const QString& login, const QString& password)
{
    if (login.isEmpty()) {
        g_object_set(source, "user-id", nullptr, "user-pw", nullptr, nullptr);
        return;
    }
    const QByteArray user = login.toUtf8();
    const QByteArray secret = password.toUtf8();
    g_object_set(source, "user-id", user.constData(), "user-pw", secret.constData(), nullptr);
}

void wakeSinkForStop(GstElement* sink)
{
    if (sink == nullptr) {
        return;
    }
    GstIterator* pads = gst_element_iterate_sink_pads(sink);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK: {
            auto* pad = GST_PAD(g_value_get_object(&item));
            // Refused by a pad that is not active, which then has nothing to wake.
            gst_pad_send_event(pad, gst_event_new_flush_start());
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(pads);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

} // namespace qel::archive::hls::internal
