#pragma once

#include <httplib.h>

#include <QStringList>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the recorder and playlist tests check recorded media with: the service's static HLS files over HTTP on
// 127.0.0.1, and ffprobe.
namespace qel::archive::video::tests {

// The service's static files under "/hls" and one playlist text at "/playlist.m3u8".
class HlsHttpServer
{
public:
    HlsHttpServer();
    ~HlsHttpServer();
    HlsHttpServer(const HlsHttpServer&) = delete;
    HlsHttpServer& operator=(const HlsHttpServer&) = delete;

    // "http://127.0.0.1:<port>/playlist.m3u8".
    std::string playlistUrl() const;

    httplib::Server server;
    std::string playlist;
    std::atomic<int> segmentsServed{0};
    int boundPort = 0;

private:
    std::thread thread;
};

// What ffprobe printed and how it ended.
struct Probe
{
    // -1 when it did not run to its end.
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs ffprobe with errors only on its error stream ("-v error"), waiting at most timeoutMs.
Probe runFfprobe(const QStringList& arguments, int timeoutMs = 60000);

// The duration of the media in the file as ffprobe reads it from the container, in milliseconds.
std::optional<double> probedDurationMs(const std::string& path);

// The video packets ffprobe reads from a file or a playlist, read through to the end; nothing when it fails or
// reports an error.
std::optional<long long> probedVideoPackets(const std::string& location);

// What ffmpeg reports, errors only, decoding every frame of the file: empty for a file that decodes cleanly, nothing
// when ffmpeg did not run to its end.
std::optional<std::string> decodingErrors(const std::string& path);

// The decoding times of the file's video packets in the order it holds them, in the stream's 90 kHz ticks; empty
// when ffprobe fails or reports an error.
std::vector<long long> videoDecodingTimes(const std::string& path);

} // namespace qel::archive::video::tests
