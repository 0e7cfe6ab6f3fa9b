/*
 * Serves recorded segments and one playlist over local HTTP from a background thread, and examines
 * media by running ffprobe and ffmpeg as child processes. The server's constructor waits until it
 * is running, and its destructor stops it and joins the thread. All tool runs go through one
 * helper that hands back the exit code and both output streams. The functions that read figures
 * parse the printed text and give an empty result when the tool failed or the text is not a
 * number.
 */
#include "HlsTestMedia.h"

#include "archivecore/video/FileNames.h"

#include <QProcess>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace qel::archive::video::tests {

namespace {

constexpr int serverStartLimitMs = 15000;

} // namespace

HlsHttpServer::HlsHttpServer()
{
    server.set_mount_point(FileNames::hlsUrlPath(), FileNames::hlsCachePath().string());
    // The text is read at each request, so it can be set after construction, but without a lock:
    // set it before a client asks.
    server.Get("/playlist.m3u8", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    // Counts deliveries, not distinct files: a file fetched in two ranges adds 2, and a 404 adds
    // nothing.
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        // ffprobe asks for ranges, GStreamer for whole files.
        if (request.path.size() > 3 && request.path.compare(request.path.size() - 3, 3, ".ts") == 0
            && (response.status == 200 || response.status == 206)) {
            ++segmentsServed;
        }
    });
    // Binding before the thread starts makes the port known when the constructor returns.
    boundPort = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only ends a server that is running.
    if (!QTest::qWaitFor([this] { return server.is_running(); }, serverStartLimitMs)) {
        ADD_FAILURE() << "the HTTP server did not start";
    }
}

HlsHttpServer::~HlsHttpServer()
{
    server.stop();
    // Destroying a std::thread that is still joinable ends the program.
    thread.join();
}

std::string HlsHttpServer::playlistUrl() const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + "/playlist.m3u8";
}

namespace {

Probe runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, QStringList{"-v", "error"} + arguments);
    Probe probe;
    // A program that could not be started also ends up here, since waitForFinished then returns
    // false.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // The second wait lets the killed child end before its QProcess is destroyed. The exit
        // code stays -1, which tells this case from a tool's own non-zero exit.
        process.waitForFinished(timeoutMs);
        probe.errors = program.toStdString() + " did not finish: " + process.errorString().toStdString();
        return probe;
    }
    probe.exitCode = process.exitCode();
    probe.output = process.readAllStandardOutput().toStdString();
    probe.errors = process.readAllStandardError().toStdString();
    return probe;
}

} // namespace

Probe runFfprobe(const QStringList& arguments, int timeoutMs)
{
    return runTool("ffprobe", arguments, timeoutMs);
}

std::optional<double> probedDurationMs(const std::string& path)
{
    const auto probe = runFfprobe(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", QString::fromStdString(path)});
    bool read = false;
    const double seconds = QString::fromStdString(probe.output).trimmed().toDouble(&read);
    // Messages on the error stream alone do not void the reading here. "10.040000" gives 10040.
    if (probe.exitCode != 0 || !read) {
        return std::nullopt;
    }
    return seconds * 1000.0;
}

std::optional<long long> probedVideoPackets(const std::string& location)
{
    const auto probe = runFfprobe({"-select_streams", "v", "-count_packets", "-show_entries", "stream=nb_read_packets",
                                   "-of", "default=noprint_wrappers=1:nokey=1", QString::fromStdString(location)});
    // Listed for the stream's program and again for the stream itself.
    const QStringList counts = QString::fromStdString(probe.output).split('\n', Qt::SkipEmptyParts);
    bool read = false;
    // No output leaves read false and so gives nothing; 0 is returned only when ffprobe printed
    // it.
    const long long packets = counts.isEmpty() ? 0 : counts.front().trimmed().toLongLong(&read);
    if (probe.exitCode != 0 || !probe.errors.empty() || !read) {
        return std::nullopt;
    }
    return packets;
}

std::optional<std::string> decodingErrors(const std::string& path)
{
    const auto run = runTool("ffmpeg", {"-nostdin", "-i", QString::fromStdString(path), "-f", "null", "-"}, 60000);
    // Only a run cut short gives nothing; a non-zero exit still returns its messages.
    if (run.exitCode < 0) {
        return std::nullopt;
    }
    return run.errors + run.output;
}

std::vector<long long> videoDecodingTimes(const std::string& path)
{
    const auto probe = runFfprobe({"-select_streams", "v", "-show_entries", "packet=dts", "-of", "csv=p=0",
                                   QString::fromStdString(path)});
    std::vector<long long> times;
    if (probe.exitCode != 0 || !probe.errors.empty()) {
        return times;
    }
    // One line a packet, "<dts>," (an empty line between packets).
    for (const QString& line : QString::fromStdString(probe.output).split('\n', Qt::SkipEmptyParts)) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        bool read = false;
        // "183600," gives 183600.
        const long long time = line.section(',', 0, 0).trimmed().toLongLong(&read);
        if (!read) {
            // One unreadable line voids the whole list, so a caller never gets part of the times.
            return {};
        }
        times.push_back(time);
    }
    return times;
}

} // namespace qel::archive::video::tests
