// Time per track preview: the preview generator a source uses (its temporary picture in ../cache) decoding a
// 10 s 1920 × 1080 H.264 MPEG-TS segment to the first frame after an offset, cropping it and writing the PNG,
// at offsets spread over the segment, against a bare decode of the same file by a child process
// (gst-launch-1.0 filesrc ! tsdemux ! h264parse ! avdec_h264 ! fakesink), each preview followed by one bare
// decode so that both see the same load. A source's stores wait this long for every ready track. For reference
// it prints the bare decode of a segment of one frame: the process, plugin loading and pipeline start and end.
// The segments are made once at start (videotestsrc ! x264enc ! mpegtsmux) and is not timed. The log is set up
// as the service's: a file taking INFO and up.
//
// usage: preview_bench [--previews <n>] [--rounds <n>] (10 previews, 3 rounds); the medians are printed.
//
// Run it from a Release build; it is not part of the tests.

#include "BenchSupport.h"
#include "TestSegment.h"

#include "archivecore/preview/PreviewGenerator.h"
#include "core/gst/GstInit.h"
#include "log/Log2.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace preview_bench {
namespace {

constexpr int segmentSeconds = 10;
constexpr int frameRate = 25;
constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
// A target of typical size in the middle of the picture.
const qel::video::detector::core::FrameRect target{860, 490, 200, 100};

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench_support::median;

// As a camera records it: moving picture, 4 Mbit/s, a key frame every second.
void makeSegment(const std::string& path, int frames)
{
    preview_test_media::SegmentShape shape;
    shape.frames = frames;
    shape.width = frameWidth;
    shape.height = frameHeight;
    shape.frameRate = frameRate;
    shape.sourceOptions = "horizontal-speed=8";
    shape.encoderOptions = "speed-preset=veryfast bitrate=4000";
    shape.timeoutSeconds = 300;
    if (const auto failure = preview_test_media::makeSegment(path, shape)) {
        throw std::runtime_error(failure->empty() ? std::string("the segment was not made")
                                                  : "cannot build the segment pipeline: " + *failure);
    }
}

// Wall time of one preview; a preview that is missing or of the wrong size stops the run, as its time would
// not be one of a made preview.
double timePreview(qel::archive::preview::PreviewGenerator& generator, const std::string& segment,
                   unsigned int offsetMs)
{
    const auto start = Clock::now();
    const std::vector<QByteArray> pictures = generator.generatePreview(segment, offsetMs, target);
    const double elapsed = millisecondsSince(start);
    const auto size = pictures.empty() ? std::nullopt : preview_test_media::pngSize(pictures.front());
    if (!size || size->first != target.width || size->second != target.height) {
        throw std::runtime_error("no preview of " + std::to_string(target.width) + " x "
                                 + std::to_string(target.height) + " at " + std::to_string(offsetMs) + " ms");
    }
    return elapsed;
}

// Wall time of one gst-launch-1.0 run, process start included, as a command-line decode costs.
double timeGstLaunch(std::vector<std::string> words)
{
    words.insert(words.begin(), {"gst-launch-1.0", "-q"});
    std::vector<char*> arguments;
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "gst-launch-1.0", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start gst-launch-1.0");
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    const double elapsed = millisecondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("gst-launch-1.0 failed");
    }
    return elapsed;
}

double timeBareDecode(const std::string& segment)
{
    return timeGstLaunch(
        {"filesrc", "location=" + segment, "!", "tsdemux", "!", "h264parse", "!", "avdec_h264", "!", "fakesink"});
}


struct Round
{
    double preview = 0;
    double bare = 0;
    double bareOneFrame = 0;
};

Round runRound(qel::archive::preview::PreviewGenerator& generator, const std::string& segment,
               const std::string& oneFrame, int previews)
{
    std::vector<double> previewTimes;
    std::vector<double> bareTimes;
    std::vector<double> oneFrameTimes;
    for (int i = 0; i < previews; ++i) {
        // In the middle of equal parts of the segment: 500, 1500, ... 9500 ms for ten.
        const auto offsetMs = static_cast<unsigned int>((2 * i + 1) * segmentSeconds * 1000 / (2 * previews));
        previewTimes.push_back(timePreview(generator, segment, offsetMs));
        bareTimes.push_back(timeBareDecode(segment));
        oneFrameTimes.push_back(timeBareDecode(oneFrame));
    }
    return Round{median(previewTimes), median(bareTimes), median(oneFrameTimes)};
}

std::optional<int> positive(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

} // namespace
} // namespace preview_bench

int main(int argc, char** argv)
{
    using namespace preview_bench;
    QCoreApplication application(argc, argv);
    int previews = 10;
    int rounds = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); i += 2) {
        const std::optional<int> value = i + 1 < arguments.size() ? positive(arguments[i + 1]) : std::nullopt;
        if (value && arguments[i] == QLatin1String("--previews")) {
            previews = *value;
        } else if (value && arguments[i] == QLatin1String("--rounds")) {
            rounds = *value;
        } else {
            std::fprintf(stderr, "usage: preview_bench [--previews <n>] [--rounds <n>]\n");
            return 2;
        }
    }
    zef::gst::gstInit(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try {
        const std::filesystem::path root = folder.path().toStdString();
        const bench_support::WorkTree tree(root);
        const appkit::logger::Log2 log(bench_support::writeLogSettings(folder.path()));

        const std::string segment = (root / "segment.ts").string();
        const auto madeAt = Clock::now();
        makeSegment(segment, segmentSeconds * frameRate);
        const std::string oneFrame = (root / "frame.ts").string();
        makeSegment(oneFrame, 1);
        std::printf("segment: %d s %dx%d H.264 at %d frames/s in MPEG-TS, %.1f MB, made in %.1f s\n", segmentSeconds,
                    frameWidth, frameHeight, frameRate,
                    static_cast<double>(std::filesystem::file_size(segment)) / 1e6, millisecondsSince(madeAt) / 1000);
        std::printf("%d previews of %u x %u per round at offsets spread over the segment; medians in ms\n", previews,
                    static_cast<unsigned int>(target.width), static_cast<unsigned int>(target.height));
        std::printf("%6s %12s %12s %8s %20s\n", "round", "preview", "gst-launch", "ratio", "gst-launch 1 frame");
        std::fflush(stdout);

        qel::archive::preview::PreviewGenerator generator(QStringLiteral("bench-camera"));
        std::vector<double> previewMedians;
        std::vector<double> bareMedians;
        std::vector<double> oneFrameMedians;
        for (int round = 1; round <= rounds; ++round) {
            const Round result = runRound(generator, segment, oneFrame, previews);
            previewMedians.push_back(result.preview);
            bareMedians.push_back(result.bare);
            oneFrameMedians.push_back(result.bareOneFrame);
            std::printf("%6d %12.1f %12.1f %8.2f %20.1f\n", round, result.preview, result.bare,
                        result.preview / result.bare, result.bareOneFrame);
            std::fflush(stdout);
        }
        const double preview = median(previewMedians);
        const double bare = median(bareMedians);
        std::printf("%6s %12.1f %12.1f %8.2f %20.1f\n", "median", preview, bare, preview / bare,
                    median(oneFrameMedians));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
