// CPU time of the HLS split recorder per recorded stream against a bare gst-launch-1.0 pipeline
// (rtspsrc ! rtpmp2tdepay ! tsdemux ! h264parse ! hlssink2) on the same RTSP stream in the same run.
// The RTSP test server runs in a child process of its own, so that its encoder is counted in neither.
// The run works in a temporary folder of its own (the recorder keeps its playlists in "../tmp/hls" of the
// working folder), removed at the end.
//
//   recorder_cpu_bench [seconds per case, default 60]
//
// Run it from a Release build; it is not part of the tests.

#include "BenchSupport.h"

#include "archivehls/SplitCollector.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/gst/GstInit.h"
#include "testsupport/RtspTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/log/core.hpp>

#include <gst/gst.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace recorder_cpu_bench {
namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the segments and keeps nothing: the recorder's own cost is measured.
class CountingStorage : public qel::archive::hls::SegmentsStorage
{
public:
    CountingStorage(std::filesystem::path folder, std::atomic<int>& count)
        : folder(std::move(folder))
        , count(count)
    {
        std::filesystem::create_directories(this->folder);
    }
    std::filesystem::path basePath() const override
    {
        return folder;
    }
    std::int64_t segmentDuration() const override
    {
        return 2;
    }
    void addSegment(const qel::archive::hls::Segment&) override
    {
        ++count;
    }

private:
    std::filesystem::path folder;
    std::atomic<int>& count;
};

struct Measure
{
    double cpuPerStream = 0;
    int segments = 0;
};

Measure recordWithSplitCollector(const std::string& url, int streams, int durationMs)
{
    QTemporaryDir folder;
    qel::archive::core::TargetMetaSignals metaSignals;
    std::atomic<int> segments{0};
    zef::net::StableLinkPolicySettings policy;
    policy.connectingDelay = std::chrono::milliseconds(500);
    policy.connectingTimeout = std::chrono::milliseconds(5000);
    policy.respondingTimeout = std::chrono::milliseconds(3000);

    std::vector<std::unique_ptr<qel::archive::hls::Collector>> collectors;
    for (int i = 0; i < streams; ++i) {
        const auto streamFolder = std::filesystem::path(folder.path().toStdString()) / "hls" / "bench" / std::to_string(i);
        collectors.push_back(qel::archive::hls::buildSplitCollector(
            QString("bench %1").arg(i), zef::gst::RtspProtocols::Tcp, policy,
            std::make_unique<CountingStorage>(streamFolder, segments), [](long long) {}, [](long long) {},
            &metaSignals));
    }
    const double before = selfCpuSeconds();
    for (auto& collector : collectors) {
        collector->setUrl(url.c_str());
        collector->start();
    }
    runEventLoopFor(durationMs);
    for (auto& collector : collectors) {
        collector->stop();
    }
    runEventLoopFor(500);
    collectors.clear();
    const double used = selfCpuSeconds() - before;
    return Measure{used / streams, segments.load()};
}

Measure recordWithGstLaunch(const std::string& url, int streams, int durationMs)
{
    QTemporaryDir folder;
    std::vector<pid_t> children;
    for (int i = 0; i < streams; ++i) {
        const std::string base = folder.path().toStdString() + "/" + std::to_string(i);
        std::filesystem::create_directories(base);
        const std::string location = "location=" + base + "/%05d.ts";
        const std::string playlist = "playlist-location=" + base + "/playlist.m3u8";
        const std::string source = "location=" + url;
        const pid_t child = fork();
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "-e", "rtspsrc", source.c_str(), "protocols=tcp",
                   "latency=0", "!", "rtpmp2tdepay", "!", "tsdemux", "!", "h264parse", "!", "hlssink2",
                   location.c_str(), playlist.c_str(), "target-duration=2", "max-files=0", "playlist-length=5",
                   static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        children.push_back(child);
    }
    runEventLoopFor(durationMs);
    double used = 0;
    for (pid_t child : children) {
        // End of stream first, so that the last fragment is finished as the recorder's is; killed if it hangs.
        kill(child, SIGINT);
        int status = 0;
        rusage usage{};
        pid_t ended = 0;
        for (int tries = 0; tries < 50 && ended == 0; ++tries) {
            ended = wait4(child, &status, WNOHANG, &usage);
            if (ended == 0) {
                usleep(100000);
            }
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
        }
        used += cpuSeconds(usage);
    }
    int segments = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path().toStdString())) {
        segments += entry.path().extension() == ".ts" ? 1 : 0;
    }
    return Measure{used / streams, segments};
}

// The server child: serves until its standard input closes.
int serve()
{
    gst_init(nullptr, nullptr);
    testsupport::RtspTestServer server;
    std::cout << server.url() << std::endl;
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

} // namespace
} // namespace recorder_cpu_bench

int main(int argc, char** argv)
{
    using namespace recorder_cpu_bench;
    if (argc > 1 && std::string(argv[1]) == "--serve") {
        return serve();
    }
    const int durationSeconds = argc > 1 ? std::atoi(argv[1]) : 60;

    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        return 1;
    }
    const pid_t server = fork();
    if (server == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[1]);
        close(fromChild[0]);
        execl("/proc/self/exe", argv[0], "--serve", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    std::string url;
    char c = 0;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') {
        url += c;
    }
    if (url.empty()) {
        std::cerr << "RTSP test server did not start\n";
        return 1;
    }

    QCoreApplication application(argc, argv);
    zef::gst::gstInit(argc, argv);
    // The log's console output would be measured with the recorder.
    boost::log::core::get()->set_logging_enabled(false);
    std::printf("RTSP stream %s, %d s per case, CPU seconds per stream (user + system)\n", url.c_str(),
                durationSeconds);
    std::printf("%8s %14s %10s %14s %10s %8s\n", "streams", "recorder", "segments", "gst-launch", "segments",
                "ratio");
    // Before any fork, so that no child writes the buffered lines again.
    std::fflush(stdout);
    QTemporaryDir runFolder;
    if (!runFolder.isValid()) {
        std::cerr << "no temporary folder\n";
        return 1;
    }
    const bench_support::WorkTree tree(runFolder.path().toStdString());
    for (int streams : {1, 4}) {
        const Measure recorder = recordWithSplitCollector(url, streams, durationSeconds * 1000);
        const Measure bare = recordWithGstLaunch(url, streams, durationSeconds * 1000);
        std::printf("%8d %14.3f %10d %14.3f %10d %8.2f\n", streams, recorder.cpuPerStream, recorder.segments,
                    bare.cpuPerStream, bare.segments, bare.cpuPerStream > 0 ? recorder.cpuPerStream / bare.cpuPerStream : 0.0);
        std::fflush(stdout);
    }
    close(toChild[1]);
    int status = 0;
    waitpid(server, &status, 0);
    return 0;
}
