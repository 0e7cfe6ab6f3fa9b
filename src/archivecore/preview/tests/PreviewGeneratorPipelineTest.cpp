/*
 * Runs PreviewGeneratorPipeline on test segments and judges it by what it leaves behind: the size
 * of the PNG file, the timestamp of the last frame taken and the log records. A shared fixture
 * gives each test a working folder, an output path in it and a log capture, and two parameterised
 * suites send tables of rectangles and of refused inputs through the same call. EndlessSegment
 * plays a file whose end is held back, with a writer thread on a named pipe that is steered
 * through flags under a mutex. The time-out test joins these parts: the logged time-out releases
 * the writer, and the same pipeline must then make a picture.
 */
#include "PreviewTestMedia.h"

#include "archivecore/preview/PreviewGeneratorPipeline.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace preview_generator_pipeline_test {

using appkit::logger::SeverityLevel;
using qel::archive::preview::PreviewGeneratorPipeline;
using qel::video::detector::core::FrameRect;
using preview_test_media::largeSegment;
using preview_test_media::pngFileSize;
using preview_test_media::smallSegment;
using namespace std::chrono_literals;

class PreviewPipelineTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once per suite, and the parameterised fixtures below inherit it, so
    // initGstreamer may run several times in one process.
    static void SetUpTestSuite() { preview_test_media::initGstreamer(); }

    bool pictureWritten() const { return std::filesystem::exists(output); }

    testsupport::WorkingFolder folder;
    // Built from folder, so folder has to stay declared above it: members are initialised in the
    // order of their declaration.
    const std::string output = (folder.root() / "bin" / "picture.png").string();
    testsupport::LogCapture log;
};

TEST_F(PreviewPipelineTest, OffsetZeroTakesTheFirstFrameAfterZeroAndAFrameAtTheOffsetIsPassedOver)
{
    PreviewGeneratorPipeline pipeline(output);
    pipeline.generatePreview(smallSegment(), 0, {0, 0, 320, 240});
    ASSERT_TRUE(pictureWritten()) << log.dump();
    EXPECT_EQ(pngFileSize(output), std::make_pair(320, 240));
    const auto first = pipeline.lastFrameTimestamp();
    ASSERT_TRUE(first);
    // Strictly greater, because a frame counts only when it lies after the offset.
    EXPECT_GT(*first, 0u);

    // The segment's first frame lies on a whole millisecond: asked for exactly that moment, it is passed over.
    ASSERT_EQ(*first % 1000000, 0u);
    // The timestamp is in nanoseconds, the offset in milliseconds. The assertion above makes sure
    // that the division loses nothing; with a remainder the offset would be rounded down to before
    // the first frame, and the same frame would be taken again.
    pipeline.generatePreview(smallSegment(), static_cast<unsigned int>(*first / 1000000), {0, 0, 320, 240});
    const auto second = pipeline.lastFrameTimestamp();
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    // 40000000 ns are 40 ms, the widest gap allowed here between the two frames.
    EXPECT_LE(*second, *first + 40000000u) << "the very next frame";
}

// A rectangle with the picture size and the two TRACE messages it has to give. The messages tell
// the margins cut from each side, so a crop at the wrong place is caught even when the picture's
// size comes out right.
struct PictureCase
{
    const char* name;
    bool large;
    FrameRect rect;
    int width;
    int height;
    const char* frameLine;
    const char* cropLine;
};

class PreviewPipelinePictures : public PreviewPipelineTest, public ::testing::WithParamInterface<PictureCase>
{
};

TEST_P(PreviewPipelinePictures, CropsToTheRectangleCutToTheFrame)
{
    const auto& param = GetParam();
    PreviewGeneratorPipeline pipeline(output);
    pipeline.generatePreview(param.large ? largeSegment() : smallSegment(), 300, param.rect);
    ASSERT_TRUE(pictureWritten()) << log.dump();
    EXPECT_EQ(pngFileSize(output), std::make_pair(param.width, param.height));
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, param.frameLine)) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, param.cropLine)) << log.dump();
}

// The margins follow from the frame and the rectangle. In the large frame, right is 1920 - 10 -
// 100 = 1810 and bottom is 1080 - 20 - 50 = 1010. Past the edges, 300 + 100 is beyond 320 and 200
// + 100 is beyond 240, so right and bottom are 0 and the picture is 320 - 300 = 20 wide and 240 -
// 200 = 40 high.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, PreviewPipelinePictures,
    ::testing::Values(
        PictureCase{"InsideALargeFrame", true, {10, 20, 100, 50}, 100, 50,
                    "PreviewGeneratorPipeline: frame size=1920x1080",
                    "PreviewGeneratorPipeline: crop top=20, left=10, right=1810, bottom=1010"},
        PictureCase{"PastTheRightAndBottomEdges", false, {300, 200, 100, 100}, 20, 40,
                    "PreviewGeneratorPipeline: frame size=320x240",
                    "PreviewGeneratorPipeline: crop top=200, left=300, right=0, bottom=0"},
        PictureCase{"TheWholeFrame", false, {0, 0, 320, 240}, 320, 240, "PreviewGeneratorPipeline: frame size=320x240",
                    "PreviewGeneratorPipeline: crop top=0, left=0, right=0, bottom=0"}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST_F(PreviewPipelineTest, TheSecondPictureReplacesTheFirstWithMarginsOfItsOwn)
{
    PreviewGeneratorPipeline pipeline(output);
    pipeline.generatePreview(largeSegment(), 100, {10, 20, 100, 50});
    ASSERT_EQ(pngFileSize(output), std::make_pair(100, 50)) << log.dump();
    // Margins left over from the first call would show: 1810 cut from the right of a frame 320
    // wide leaves nothing. This rectangle needs a right margin of 320 - 4 - 30 = 286 and a bottom
    // margin of 240 - 6 - 20 = 214.
    pipeline.generatePreview(smallSegment(), 100, {4, 6, 30, 20});
    EXPECT_EQ(pngFileSize(output), std::make_pair(30, 20)) << log.dump();
}

enum class Segment
{
    Small,
    Missing,
    Empty,
};

struct RefusedCase
{
    const char* name;
    Segment segment;
    unsigned int offsetMs;
    FrameRect rect;
    // The TRACE message that tells why, as a part of it.
    const char* reason;
    // Whether the input gets as far as the TRACE message that announces a run; false means that it
    // is refused before that.
    bool decodes;
};

class PreviewPipelineRefusals : public PreviewPipelineTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(PreviewPipelineRefusals, WritesNoPicture)
{
    const auto& param = GetParam();
    std::string path;
    switch (param.segment) {
    case Segment::Small:
        path = smallSegment();
        break;
    case Segment::Missing:
        path = (folder.root() / "nowhere.ts").string();
        break;
    case Segment::Empty:
        break;
    }
    PreviewGeneratorPipeline pipeline(output);
    pipeline.generatePreview(path, param.offsetMs, param.rect);
    EXPECT_FALSE(pictureWritten());
    // Exactly one message gives the reason, so a refusal is neither silent nor told twice.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, param.reason), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewGeneratorPipeline: generate preview from '" + path + "'"),
              param.decodes ? 1 : 0);
    // A refused input is told at TRACE level only; the time-out tested below is an ERROR.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "PreviewGeneratorPipeline"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PreviewPipelineRefusals,
    ::testing::Values(
        RefusedCase{"OffsetBeyondTheLastFrame", Segment::Small, 5000, {0, 0, 10, 10},
                    "PreviewGeneratorPipeline: buffer at 5000 ms in file ", true},
        RefusedCase{"MissingFile", Segment::Missing, 0, {0, 0, 10, 10}, "nowhere.ts' isn't exist", false},
        RefusedCase{"EmptyPath", Segment::Empty, 0, {0, 0, 10, 10}, "PreviewGeneratorPipeline: file '' isn't exist", false},
        RefusedCase{"EmptyRect", Segment::Small, 0, {5, 5, 0, 0}, "PreviewGeneratorPipeline: rect is empty", false},
        // Not refused as empty: it is decoded, and then nothing of it is left to encode.
        RefusedCase{"WidthZeroHeightFive", Segment::Small, 0, {5, 5, 0, 5}, "leaves nothing of the frame", true},
        RefusedCase{"OutsideTheFrame", Segment::Small, 0, {400, 10, 20, 20}, "leaves nothing of the frame", true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Feeds a named pipe like a segment that is still being written: everything is there, but the end never comes
// until the decoding run has given up. A reader that gives up first ends the writing (a broken pipe), never the
// process: the writer's thread blocks SIGPIPE.
class EndlessSegment
{
public:
    EndlessSegment(const std::filesystem::path& path, const std::string& content)
        : path(path)
    {
        // If the pipe cannot be made, no thread starts and created stays false, so a test has to
        // assert created before it relies on the writer.
        created = mkfifo(path.c_str(), 0600) == 0;
        if (created) {
            // The thread starts in the constructor's body, when the mutex, the condition and the
            // flags declared after it already exist. The content is captured by copy, as the
            // caller's string may be gone before the writing ends.
            writer = std::thread([this, content]() {
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                // Holds for this thread only. A write to a pipe without a reader then returns -1
                // with EPIPE, which the loop can handle, where the signal's default action would
                // end the whole process.
                pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                // Opening for writing waits until a reader opens the other end.
                const int fd = ::open(this->path.c_str(), O_WRONLY);
                if (fd < 0) {
                    return;
                }
                std::size_t written = 0;
                while (written < content.size()) {
                    // A pipe may take fewer bytes than it is offered, so each round goes on after
                    // those already written.
                    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
                    if (n <= 0) {
                        // EPIPE: the reader has gone, which ends the segment as well.
                        break;
                    }
                    written += static_cast<std::size_t>(n);
                }
                std::unique_lock<std::mutex> lock(mutex);
                writingEnded = true;
                changed.notify_all();
                // A reader sees the end of a pipe only when the last writing end is closed, so the
                // descriptor stays open here until release() or for 60 s at most. The wait gives
                // up the mutex meanwhile, which lets release() and waitForWritingEnd() take it.
                changed.wait_for(lock, 60s, [this]() { return released; });
                ::close(fd);
            });
        }
    }
    ~EndlessSegment()
    {
        // Has to come before the join, or the join would sit out the writer's 60 s wait. The join
        // in turn keeps the members alive for as long as the thread uses them.
        release();
        if (writer.joinable()) {
            writer.join();
        }
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Never reset: a writer that reaches its wait later finds it true and goes straight on to
        // close the pipe.
        released = true;
        changed.notify_all();
    }
    // Whether the writer wrote all it had or stopped at a broken pipe within the time.
    bool waitForWritingEnd(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this]() { return writingEnded; });
    }

    std::filesystem::path path;
    bool created = false;

private:
    std::thread writer;
    std::mutex mutex;
    // Serves both directions, the end of the writing and the release. Each waiter checks its own
    // flag under the mutex, so a wake-up meant for the other does no harm.
    std::condition_variable changed;
    bool released = false;
    bool writingEnded = false;
};

TEST_F(PreviewPipelineTest, AReaderThatGivesUpEndsTheEndlessSegmentsWritingNotTheProcess)
{
    // Far more than a pipe holds, so that the writer is still writing when the reader goes.
    EndlessSegment segment(folder.root() / "endless.ts", std::string(4 << 20, '\x47'));
    ASSERT_TRUE(segment.created);
    const int fd = ::open(segment.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char first = 0;
    // One byte read proves that the writer has begun. 4 << 20 bytes are 4 MiB, while a Linux pipe
    // holds 64 KiB by default.
    EXPECT_EQ(::read(fd, &first, 1), 1);
    ::close(fd);

    EXPECT_TRUE(segment.waitForWritingEnd(30s));
}

TEST_F(PreviewPipelineTest, ASegmentThatNeverEndsTimesOutWithoutPictureAndThePipelineServesOnAfterwards)
{
    std::ifstream file(smallSegment(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    EndlessSegment segment(folder.root() / "endless.ts", content);
    ASSERT_TRUE(segment.created);
    // The listener compares whole messages, so the 1000 in this text has to agree with the limits
    // given to setBusLimits below.
    const std::string expected = "PreviewGeneratorPipeline: decoding of '" + segment.path.string()
                                 + "' did not end within 1000 ms; no preview is made";
    // The file reader only gives up once the writer has gone, which it does when the time-out is logged.
    log.setListener([&](const testsupport::LogRecord& record) {
        if (record.message == expected) {
            segment.release();
        }
    });

    PreviewGeneratorPipeline pipeline(output);
    pipeline.setBusLimits(1000ms, 1000ms);
    const auto begin = std::chrono::steady_clock::now();
    pipeline.generatePreview(segment.path.string(), 100, {0, 0, 50, 50});
    // The listener refers to locals of this test, but log belongs to the fixture and outlives
    // them, so the listener is taken off before they go.
    log.setListener({});
    // Half of the writer's own 60 s wait: ending sooner shows that the logged time-out released
    // the writer, not that the writer ran out of patience.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, expected)) << log.dump();
    EXPECT_FALSE(pictureWritten());

    // The same pipeline serves on; with its usual limits, so that a loaded machine's slow decoding is no time-out.
    pipeline.setBusLimits(PreviewGeneratorPipeline::decodeLimit, PreviewGeneratorPipeline::encodeLimit);
    pipeline.generatePreview(smallSegment(), 100, {0, 0, 50, 40});
    EXPECT_EQ(pngFileSize(output), std::make_pair(50, 40)) << log.dump();
}

} // namespace preview_generator_pipeline_test
