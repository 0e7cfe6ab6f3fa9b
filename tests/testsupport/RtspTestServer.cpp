/*
 * Runs a live RTSP camera on loopback and, between it and a client, a relay that can damage the
 * stream at a chosen point. The server drives its GStreamer pipelines from a GLib loop on its own
 * thread; its callbacks and the caller's thread share the list of KLV sources and the connection
 * count under one mutex. The relay gives each accepted client a thread that passes requests on
 * unchanged and splits the camera's bytes into whole RTSP messages. In channel 0 packets it first
 * shifts the MPEG-TS clocks, then decides whether to break the connection, and only then forwards
 * them.
 */
#include "testsupport/RtspTestServer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr const char* mountPath = "/stream";
// The muxer waits for data on every stream it carries, so the metadata stream always carries some: an
// item of a key the recorder ignores, every tick.
constexpr int heartbeatKey = 99;
// At this period each KLV source gets ten items a second.
constexpr guint heartbeatMilliseconds = 100;

GstBuffer* heartbeat()
{
    // Key 99, length 0, little-endian.
    const guint8 item[8] = {heartbeatKey, 0, 0, 0, 0, 0, 0, 0};
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sizeof(item), nullptr);
    gst_buffer_fill(buffer, 0, item, sizeof(item));
    return buffer;
}

// Builds one of two pipelines. With rtpH264 the video goes straight into RTP, audio may follow as
// pay1, and the klv option has no effect. Otherwise video and optional KLV are muxed into one
// transport stream, and the audio option has no effect. The RTSP server finds the streams by the
// payloader names pay0 and pay1, so these must stay.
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
        // The name klv is what onMediaConfigure looks up. do-timestamp stamps buffers with the
        // time they arrive, so those pushed need no times of their own.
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
    // A context of its own keeps the server independent of any default GLib loop; the server's
    // socket, the heartbeat timer and the quit source are all attached to it.
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    // Service "0" lets the system pick a free port, which is why the port can be read only after
    // the server is attached.
    gst_rtsp_server_set_service(server, "0");
    g_signal_connect(server, "client-connected", G_CALLBACK(&RtspTestServer::onClientConnected), this);

    factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchText(options).c_str());
    // One encoder for every client, as a camera has.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(&RtspTestServer::onMediaConfigure), this);

    if (!options.login.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        // The role "camera" ties the login to the factory: the token gives it to whoever logs in,
        // and the factory grants that role its permissions below. The two strings must stay equal.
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

    // Attaching opens the listening socket, and 0 means it failed. The loop thread starts later,
    // but a client that connects in between waits in the socket's backlog.
    if (gst_rtsp_server_attach(server, context) == 0) {
        throw std::runtime_error("RTSP test server cannot listen");
    }
    boundPort = gst_rtsp_server_get_bound_port(server);
    if (options.klv) {
        // The timer runs on the loop thread, while sendKlv and interrupt run on the caller's, so
        // the source list is walked under the mutex. An empty list just makes an idle tick.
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
        // Makes this context the thread's default, so that GLib code which attaches to the default
        // context from this thread lands on the loop that runs here.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

RtspTestServer::~RtspTestServer()
{
    // Clients and the mount go first, while the loop still runs. The thread must then be joined
    // before the server, the loop and the context are released, because it uses them.
    interrupt();
    // Quit from inside the loop: a quit before the thread entered the loop would be lost, and the join wait forever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer running) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
    {
        // A media configured between interrupt() and the end of the loop may have added a source
        // again, so the list is released a second time.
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

// Pushes the sample to each configured pipeline and returns true if at least one took it. It
// returns false while no media with a KLV source is configured, for example before the first
// client asks for the stream or after interrupt().
bool RtspTestServer::sendKlv(const std::vector<std::byte>& sample)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool sent = false;
    for (GstElement* source : klvSources) {
        // Each push takes ownership of its buffer, even when it fails, so every source needs a new
        // one and none is released here.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sample.size(), nullptr);
        gst_buffer_fill(buffer, 0, sample.data(), sample.size());
        // The push stands left of the || so that it still runs for later sources once one has
        // succeeded.
        sent = gst_app_src_push_buffer(GST_APP_SRC(source), buffer) == GST_FLOW_OK || sent;
    }
    return sent;
}

// Plays a camera outage: the mount goes first, so that a client that reconnects at once finds no
// stream, then the present clients are dropped. The server goes on listening on the same port, so
// the url stays valid for resume().
void RtspTestServer::interrupt()
{
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_remove_factory(mounts, mountPath);
    g_object_unref(mounts);
    gst_rtsp_server_client_filter(
        server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
    // Locked only after the calls into the server, because the server's callbacks take this same
    // mutex and it is not recursive.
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

// Counts the connections accepted since construction. It does not fall when a client leaves, so a
// test can tell a reconnect by the rise.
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

// Runs when the factory has made a media, before that media plays. The lookup by name returns a
// reference, which klvSources keeps until interrupt() or the destructor releases it; a pipeline
// without KLV gives null and adds nothing.
void RtspTestServer::onMediaConfigure(GstRTSPMediaFactory*, void* media, void* self)
{
    auto* testServer = static_cast<RtspTestServer*>(self);
    GstElement* bin = gst_rtsp_media_get_element(GST_RTSP_MEDIA(media));
    GstElement* klv = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "klv");
    gst_object_unref(bin);
    if (klv == nullptr) {
        return;
    }
    // A first item at once, so that the muxer need not wait for the next tick to have metadata.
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

namespace testsupport {

namespace {

constexpr std::size_t tsPacketSize = 188;
constexpr std::size_t rtpHeaderSize = 12;
// PES times and the PCR base are 33-bit counts at 90 kHz, so they return to 0 at 8589934592, after
// about 26.5 hours.
constexpr std::int64_t clockWrap = std::int64_t{1} << 33;

// A PES time: 33 bits in 5 bytes with marker bits.
std::int64_t readPesTime(const std::uint8_t* b)
{
    // The bits are split 3, 8, 7, 8 and 7, with a marker bit at the end of the first, third and
    // fifth byte. For example 21 00 05 BF 21 (hex) gives 65536 + 24448 + 16 = 90000, one second.
    return (std::int64_t{b[0]} >> 1 & 0x7) << 30 | std::int64_t{b[1]} << 22 | (std::int64_t{b[2]} >> 1) << 15
        | std::int64_t{b[3]} << 7 | std::int64_t{b[4]} >> 1;
}

void writePesTime(std::uint8_t* b, std::int64_t time)
{
    // The mask F1 keeps the four prefix bits, which tell a PTS from a DTS, and the marker bit;
    // only the three time bits between them are replaced.
    b[0] = static_cast<std::uint8_t>((b[0] & 0xF1) | (time >> 29 & 0x0E));
    b[1] = static_cast<std::uint8_t>(time >> 22);
    b[2] = static_cast<std::uint8_t>((time >> 14 & 0xFE) | 1);
    b[3] = static_cast<std::uint8_t>(time >> 7);
    b[4] = static_cast<std::uint8_t>((time << 1 & 0xFE) | 1);
}

bool sendAll(int socket, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process. A send may take only part of the data, hence
        // the loop.
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The size of the whole message at the front of the camera's bytes: an interleaved packet ("$", channel, length)
// or an RTSP text message with its body; 0 while it is incomplete.
std::size_t messageSize(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) {
        return 0;
    }
    if (bytes[0] == '$') {
        if (bytes.size() < 4) {
            return 0;
        }
        // The length is big-endian and leaves out the 4-byte prefix: 24 00 05 30 (hex) announces
        // 1328 bytes, so the whole message is 1332.
        const std::size_t size = 4 + (static_cast<std::size_t>(bytes[2]) << 8 | bytes[3]);
        return bytes.size() >= size ? size : 0;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return 0;
    }
    std::string header = text.substr(0, headerEnd);
    // RTSP header names ignore case, so the search runs on a lower-case copy that ends before the
    // blank line and cannot match text in the body.
    std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t body = 0;
    if (const std::size_t length = header.find("\r\ncontent-length:"); length != std::string::npos) {
        // 17 is the length of the searched text with its line break; stoul skips the blank before
        // the number. A header end at 120 and a body of 460 bytes make 120 + 4 + 460 = 584.
        body = std::stoul(header.substr(length + 17));
    }
    const std::size_t size = headerEnd + 4 + body;
    return bytes.size() >= size ? size : 0;
}

} // namespace

RtspCuttingRelay::RtspCuttingRelay(int cameraPort)
    : cameraPort(cameraPort)
{
    // The pipe is how the destructor wakes threads that are blocked in poll.
    if (::pipe(stopPipe) != 0) {
        throw std::runtime_error("RTSP relay: no pipe");
    }
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("RTSP relay cannot listen");
    }
    boundPort = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    acceptor = std::thread([this] { acceptClients(); });
}

RtspCuttingRelay::~RtspCuttingRelay()
{
    // The byte is never read, so the pipe stays readable and this one write ends the acceptor and
    // all relay threads.
    const char stop = 's';
    (void)!::write(stopPipe[1], &stop, 1);
    acceptor.join();
    // No relay thread is added once the acceptor ended.
    for (auto& thread : relays) {
        thread.join();
    }
    ::close(listener);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

std::string RtspCuttingRelay::url() const
{
    return "rtsp://127.0.0.1:" + std::to_string(boundPort) + mountPath;
}

// Arms a single cut, made at the next frame of this kind that starts after the call and runs on
// into a further RTP packet. The cut disarms itself, so another needs another call.
void RtspCuttingRelay::cutInside(Frame frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = true;
    wanted = frame;
}

bool RtspCuttingRelay::cut() const
{
    return made.load();
}

void RtspCuttingRelay::wrapClockAfter(std::chrono::seconds delay)
{
    std::lock_guard<std::mutex> lock(mutex);
    // In ticks of 90 kHz: 10 seconds become 900000. A delay of 0 turns the shifting off, and
    // clearing the shift has it measured anew from the next timed packet.
    wrapDelay = delay.count() * 90000;
    shift = 0;
}

void RtspCuttingRelay::acceptClients()
{
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        const int camera = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(cameraPort));
        // The camera is dialled for each client. If it cannot be reached the client is closed too,
        // and so sees a dropped connection while the relay goes on accepting.
        if (camera < 0 || ::connect(camera, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(client);
            if (camera >= 0) {
                ::close(camera);
            }
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        relays.emplace_back([this, client, camera] { relay(client, camera); });
    }
}

void RtspCuttingRelay::relay(int client, int camera)
{
    // Bytes of a message that has not fully arrived wait here for the next read. Like the frame
    // state, they belong to this connection alone, whereas the armed cut and the clock shift are
    // shared by all relays.
    std::vector<std::uint8_t> pending;
    VideoFrames frames;
    std::uint8_t chunk[16384];
    for (bool open = true; open;) {
        pollfd waits[3] = {{client, POLLIN, 0}, {camera, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0 || waits[2].revents != 0) {
            break;
        }
        // Any event counts, not only readable data: after a hang-up or an error recv returns 0 or
        // less, which ends the relay.
        if (waits[0].revents != 0) {
            const ssize_t read = ::recv(client, chunk, sizeof(chunk), 0);
            open = read > 0 && sendAll(camera, chunk, static_cast<std::size_t>(read));
        }
        if (open && waits[1].revents != 0) {
            const ssize_t read = ::recv(camera, chunk, sizeof(chunk), 0);
            if (read > 0) {
                pending.insert(pending.end(), chunk, chunk + read);
                open = forwardMessages(pending, client, frames);
            } else {
                open = false;
            }
        }
    }
    ::close(client);
    ::close(camera);
}

// Sends on each complete message and leaves an unfinished one in pending. False means the
// connection must end, because of a cut or because the client is gone.
bool RtspCuttingRelay::forwardMessages(std::vector<std::uint8_t>& pending, int client, VideoFrames& frames)
{
    while (const std::size_t size = messageSize(pending)) {
        // Channel 0 carries the RTP packets of the first stream.
        if (pending[0] == '$' && pending[1] == 0) {
            shiftTimesIn(pending.data() + 4, size - 4);
        }
        if (pending[0] == '$' && pending[1] == 0 && cutsHere(pending.data() + 4, size - 4, frames)) {
            // Half the packet, then the connection ends.
            sendAll(client, pending.data(), size / 2);
            // Set after the half packet went out. Of a 1332-byte message the client got 666 bytes,
            // so it still waits for the rest of a packet whose length it knows when the connection
            // closes.
            made = true;
            return false;
        }
        if (!sendAll(client, pending.data(), size)) {
            return false;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return true;
}

// Moves the stream's clocks so that they wrap wrapDelay ticks after the first time seen. With a
// delay of 900000 and a first time of 90000 the shift is 8589934592 - 90000 - 900000 = 8588944592;
// ten seconds later 990000 plus the shift is exactly 2^33 and becomes 0.
void RtspCuttingRelay::shiftTimesIn(std::uint8_t* rtp, std::size_t size)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (wrapDelay == 0 || size < rtpHeaderSize) {
        return;
    }
    // The low four bits of the first RTP byte count the 4-byte source entries after the fixed
    // header. With none, a 1328-byte packet holds seven transport packets, at offsets 12 to 1140.
    for (std::size_t offset = rtpHeaderSize + 4 * (rtp[0] & 0x0F); offset + tsPacketSize <= size;
         offset += tsPacketSize) {
        std::uint8_t* packet = rtp + offset;
        const int adaptation = (packet[3] >> 4) & 0x3;
        // An adaptation field has its length in byte 4, not counting that byte: a length of 7 puts
        // the payload at 4 + 1 + 7 = 12.
        const std::size_t payload = 4 + ((adaptation & 0x2) != 0 ? 1 + packet[4] : 0);
        std::uint8_t* pes = packet + payload;
        const bool unitStart = (packet[1] & 0x40) != 0;
        // The 19 bytes are the 9-byte PES header and room for both a PTS and a DTS, so the reads
        // and writes below stay inside the packet. This bound must be tested before the pes bytes
        // are, since a long adaptation field can put the payload past the end.
        const bool timed = unitStart && payload + 19 <= tsPacketSize && pes[0] == 0 && pes[1] == 0 && pes[2] == 1
            && (pes[6] & 0xC0) == 0x80 && (pes[7] & 0x80) != 0;
        // Measured once, from whichever stream brings a time first, and then used for all streams
        // and the PCR, so their distances from one another are kept. Packets before it pass
        // unchanged.
        if (shift == 0 && timed) {
            shift = clockWrap - readPesTime(pes + 9) - wrapDelay;
        }
        if (shift == 0) {
            continue;
        }
        // The PCR's 33-bit base; its extension stays.
        if ((adaptation & 0x2) != 0 && packet[4] >= 7 && (packet[5] & 0x10) != 0) {
            // The condition's length of at least 7 covers the flags byte and the six PCR bytes.
            std::uint8_t* pcr = packet + 6;
            std::int64_t base = std::int64_t{pcr[0]} << 25 | std::int64_t{pcr[1]} << 17 | std::int64_t{pcr[2]} << 9
                | std::int64_t{pcr[3]} << 1 | std::int64_t{pcr[4]} >> 7;
            base = (base + shift) % clockWrap;
            pcr[0] = static_cast<std::uint8_t>(base >> 25);
            pcr[1] = static_cast<std::uint8_t>(base >> 17);
            pcr[2] = static_cast<std::uint8_t>(base >> 9);
            pcr[3] = static_cast<std::uint8_t>(base >> 1);
            // The base's lowest bit is the top bit of this byte; the other seven are reserved bits
            // and the start of the extension.
            pcr[4] = static_cast<std::uint8_t>((pcr[4] & 0x7F) | (base & 1) << 7);
        }
        if (!timed) {
            continue;
        }
        writePesTime(pes + 9, (readPesTime(pes + 9) + shift) % clockWrap);
        // Both flag bits set mean that a DTS follows the PTS. It must move by the same amount, or
        // the decoding order would no longer fit the display times.
        if ((pes[7] >> 6) == 0x3) {
            writePesTime(pes + 14, (readPesTime(pes + 14) + shift) % clockWrap);
        }
    }
}

// Tells whether this RTP packet goes on with a wanted frame that an earlier one began. If one
// packet brings the start of a key frame, wantedOpen is set; if the next one's first packet of
// that stream is no unit start, the cut falls there, with the frame's beginning already at the
// client.
bool RtspCuttingRelay::cutsHere(const std::uint8_t* rtp, std::size_t size, VideoFrames& frames)
{
    if (size < rtpHeaderSize) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    bool firstVideo = true;
    for (std::size_t offset = rtpHeaderSize + 4 * (rtp[0] & 0x0F); offset + tsPacketSize <= size;
         offset += tsPacketSize) {
        const std::uint8_t* packet = rtp + offset;
        // Without the transport stream sync byte this is not MPEG-TS, as with plain H.264 in RTP,
        // and no cut is made.
        if (packet[0] != 0x47) {
            return false;
        }
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool unitStart = (packet[1] & 0x40) != 0;
        const int adaptation = (packet[3] >> 4) & 0x3;
        std::size_t payload = 4;
        bool randomAccess = false;
        if ((adaptation & 0x2) != 0) {
            // The flags byte exists only when the adaptation field's length is not 0. Its random
            // access bit is what marks a key frame here.
            randomAccess = packet[4] > 0 && (packet[5] & 0x40) != 0;
            payload += 1 + packet[4];
        }
        // A PES of a video stream (stream id 0xE0 to 0xEF) starts a frame; of the metadata stream (private stream 1
        // or metadata stream id) a metadata unit.
        const bool pesStart = unitStart && payload + 4 <= tsPacketSize && packet[payload] == 0
            && packet[payload + 1] == 0 && packet[payload + 2] == 1;
        const std::uint8_t streamId = pesStart ? packet[payload + 3] : 0;
        const bool metadata = wanted == Frame::Metadata;
        const bool videoStart = pesStart
            && (metadata ? (streamId == 0xBD || streamId == 0xFC) : (streamId & 0xF0) == 0xE0);
        if (videoStart) {
            // The PID is learned from the frame's start, so no program tables need reading.
            // Packets of other PIDs, or without payload, are passed over below.
            frames.pid = pid;
        } else if (pid != frames.pid || (adaptation & 0x1) == 0) {
            continue;
        }
        // Only the first packet of the stream in this RTP packet is asked; a frame that starts
        // further in is left open for the next call.
        if (firstVideo && !unitStart && frames.wantedOpen && armed) {
            armed = false;
            return true;
        }
        firstVideo = false;
        if (videoStart) {
            // Decided anew at each start, so a frame already running when cutInside() is called is
            // not cut. For video, the random access bit must be set if a key frame is wanted and
            // clear if not; metadata units need no such bit.
            frames.wantedOpen = armed && (metadata || randomAccess == (wanted == Frame::Key));
        }
    }
    return false;
}

} // namespace testsupport
