#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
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

// A relay on 127.0.0.1 between an RTSP client using TCP and a camera: it forwards both ways and, once armed,
// closes the connection in the middle of the next video frame of the kind asked for (or metadata unit), as a camera lost while a
// frame was on its way. The cut falls inside an interleaved RTP packet that carries the frame's second part,
// after a packet with its start went through whole. Later connections are relayed as they are. It can also shift
// the stream's times, as a camera whose clock is about to wrap.
class RtspCuttingRelay
{
public:
    enum class Frame
    {
        Key,
        Later,
        // A unit of the metadata (KLV) stream, which must span more than one RTP packet.
        Metadata,
    };

    explicit RtspCuttingRelay(int cameraPort);
    ~RtspCuttingRelay();
    RtspCuttingRelay(const RtspCuttingRelay&) = delete;
    RtspCuttingRelay& operator=(const RtspCuttingRelay&) = delete;

    // rtsp://127.0.0.1:<port>/stream
    std::string url() const;
    void cutInside(Frame frame);
    // Whether the armed cut was made.
    bool cut() const;
    // Shifts every time the transport stream carries (90 kHz, modulo 2^33) so that the camera's clock wraps
    // this long after the first frame relayed from now on.
    void wrapClockAfter(std::chrono::seconds delay);

private:
    // The video frames of one connection's transport stream, as far as they went through.
    struct VideoFrames
    {
        int pid = -1;
        // The frame going through is of the wanted kind and began after the relay was armed.
        bool wantedOpen = false;
    };

    void acceptClients();
    void relay(int client, int camera);
    // Forwards the camera's bytes a whole message at a time; false once the connection is cut.
    bool forwardMessages(std::vector<std::uint8_t>& pending, int client, VideoFrames& frames);
    // Whether an RTP packet of MPEG-TS goes on with a frame of the wanted kind that began in an earlier one.
    bool cutsHere(const std::uint8_t* rtp, std::size_t size, VideoFrames& frames);
    void shiftTimesIn(std::uint8_t* rtp, std::size_t size);

    int cameraPort;
    int listener = -1;
    int boundPort = 0;
    // Written to at destruction: wakes every relay thread.
    int stopPipe[2] = {-1, -1};
    std::thread acceptor;
    std::mutex mutex;
    std::list<std::thread> relays;

    // Of the armed cut, read and written by the relay threads under the mutex.
    bool armed = false;
    Frame wanted = Frame::Key;
    // Ticks to the wrap from the first frame, then (once that frame is seen) the shift; 0 for none.
    std::int64_t wrapDelay = 0;
    std::int64_t shift = 0;
    std::atomic<bool> made{false};
};

} // namespace testsupport
