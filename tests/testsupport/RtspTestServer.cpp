#include "testsupport/RtspTestServer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr const char* mountPath = "/stream";
// The muxer waits for data on every stream it carries, so the metadata stream always carries some: an
// item of a key the recorder ignores, every tick.
constexpr int heartbeatKey = 99;
constexpr guint heartbeatMilliseconds = 100;

GstBuffer* heartbeat()
{
    // Key 99, length 0, little-endian.
    const guint8 item[8] = {heartbeatKey, 0, 0, 0, 0, 0, 0, 0};
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sizeof(item), nullptr);
    gst_buffer_fill(buffer, 0, item, sizeof(item));
    return buffer;
}

std::string launchText(const RtspTestServer::Options& options)
{
    std::string text = "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(options.width)
        + ",height=" + std::to_string(options.height) + ",framerate=" + std::to_string(options.framesPerSecond)
        + "/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=400 key-int-max="
        + std::to_string(options.keyFrameInterval) + " ! h264parse config-interval=-1 ! queue ! ";
    if (options.rtpH264) {
        text += "rtph264pay name=pay0 pt=96 config-interval=-1 ";
        if (options.audio) {
            text += "audiotestsrc is-live=true ! audioconvert ! alawenc ! rtppcmapay name=pay1 pt=8 ";
        }
        return text + ")";
    }
    text += "mux. ";
    if (options.klv) {
        text += "appsrc name=klv is-live=true format=time do-timestamp=true "
                "caps=\"meta/x-klv,parsed=(boolean)true\" ! queue ! mux. ";
    }
    text += "mpegtsmux name=mux ! rtpmp2tpay name=pay0 pt=33 )";
    return text;
}


} // namespace

RtspTestServer::RtspTestServer()
    : RtspTestServer(Options())
{
}

RtspTestServer::RtspTestServer(Options givenOptions)
    : options(std::move(givenOptions))
{
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, "0");
    g_signal_connect(server, "client-connected", G_CALLBACK(&RtspTestServer::onClientConnected), this);

    factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchText(options).c_str());
    // One encoder for every client, as a camera has.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(&RtspTestServer::onMediaConfigure), this);

    if (!options.login.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "camera", nullptr);
        gchar* basic = gst_rtsp_auth_make_basic(options.login.c_str(), options.password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "camera", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    mount();

    if (gst_rtsp_server_attach(server, context) == 0) {
        throw std::runtime_error("RTSP test server cannot listen");
    }
    boundPort = gst_rtsp_server_get_bound_port(server);
    if (options.klv) {
        GSource* ticks = g_timeout_source_new(heartbeatMilliseconds);
        g_source_set_callback(
            ticks,
            [](gpointer self) -> gboolean {
                auto* testServer = static_cast<RtspTestServer*>(self);
                std::lock_guard<std::mutex> lock(testServer->mutex);
                for (GstElement* source : testServer->klvSources) {
                    gst_app_src_push_buffer(GST_APP_SRC(source), heartbeat());
                }
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(ticks, context);
        g_source_unref(ticks);
    }
    thread = std::thread([this] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

RtspTestServer::~RtspTestServer()
{
    interrupt();
    g_main_loop_quit(loop);
    thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (GstElement* source : klvSources) {
            gst_object_unref(source);
        }
        klvSources.clear();
    }
    g_object_unref(factory);
    g_object_unref(server);
    g_main_loop_unref(loop);
    // Sources attached by the server are destroyed with the context.
    g_main_context_unref(context);
}

int RtspTestServer::port() const
{
    return boundPort;
}

std::string RtspTestServer::url() const
{
    return "rtsp://127.0.0.1:" + std::to_string(boundPort) + mountPath;
}

bool RtspTestServer::sendKlv(const std::vector<std::byte>& sample)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool sent = false;
    for (GstElement* source : klvSources) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sample.size(), nullptr);
        gst_buffer_fill(buffer, 0, sample.data(), sample.size());
        sent = gst_app_src_push_buffer(GST_APP_SRC(source), buffer) == GST_FLOW_OK || sent;
    }
    return sent;
}

void RtspTestServer::interrupt()
{
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_remove_factory(mounts, mountPath);
    g_object_unref(mounts);
    gst_rtsp_server_client_filter(
        server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    for (GstElement* source : klvSources) {
        gst_object_unref(source);
    }
    klvSources.clear();
}

void RtspTestServer::resume()
{
    mount();
}

int RtspTestServer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connected;
}

void RtspTestServer::mount()
{
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The mount points take a reference of their own.
    gst_rtsp_mount_points_add_factory(mounts, mountPath, GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));
    g_object_unref(mounts);
}

void RtspTestServer::onMediaConfigure(GstRTSPMediaFactory*, void* media, void* self)
{
    auto* testServer = static_cast<RtspTestServer*>(self);
    GstElement* bin = gst_rtsp_media_get_element(GST_RTSP_MEDIA(media));
    GstElement* klv = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "klv");
    gst_object_unref(bin);
    if (klv == nullptr) {
        return;
    }
    gst_app_src_push_buffer(GST_APP_SRC(klv), heartbeat());
    std::lock_guard<std::mutex> lock(testServer->mutex);
    testServer->klvSources.push_back(klv);
}

void RtspTestServer::onClientConnected(GstRTSPServer*, void*, void* self)
{
    auto* testServer = static_cast<RtspTestServer*>(self);
    std::lock_guard<std::mutex> lock(testServer->mutex);
    ++testServer->connected;
}

} // namespace testsupport
