#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;
typedef struct _GstElement GstElement;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace testsupport {

// A camera on 127.0.0.1: an RTSP server (gst-rtsp-server) streaming RTP with an MPEG transport stream of
// H.264 test video and, unless told otherwise, a KLV metadata stream fed by sendKlv. It serves on a port of
// its own choice from a thread of its own. Needs GStreamer initialised.
class RtspTestServer
{
public:
    struct Options
    {
        bool klv = true;
        int width = 320;
        int height = 240;
        int framesPerSecond = 25;
        // A key frame every this many frames: fragments can only be cut there.
        int keyFrameInterval = 25;
        // H.264 straight in RTP (rtph264pay) instead of a transport stream; no KLV then.
        bool rtpH264 = false;
        // With rtpH264: a second stream of A-law audio.
        bool audio = false;
        // Needed of a client when not empty (basic authentication).
        std::string login;
        std::string password;
    };

    explicit RtspTestServer(Options options);
    RtspTestServer();
    ~RtspTestServer();
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;

    int port() const;
    // rtsp://127.0.0.1:<port>/stream
    std::string url() const;
    // One metadata sample into every stream now playing; false when none is playing (or no KLV stream).
    bool sendKlv(const std::vector<std::byte>& sample);
    // Drops every client and refuses new ones until resume(), as a camera that went away.
    void interrupt();
    void resume();
    // Clients that connected so far.
    int connections() const;

private:
    static void onMediaConfigure(GstRTSPMediaFactory* factory, void* media, void* self);
    static void onClientConnected(GstRTSPServer* server, void* client, void* self);
    void mount();

    Options options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    GstRTSPMediaFactory* factory = nullptr;
    std::thread thread;
    int boundPort = 0;

    mutable std::mutex mutex;
    std::vector<GstElement*> klvSources;
    int connected = 0;
};

} // namespace testsupport
