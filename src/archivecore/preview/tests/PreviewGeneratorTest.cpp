/*
 * Checks that PreviewGenerator returns the picture read from its temporary file and leaves no such
 * file behind, whether the call succeeds or fails. The fixture prepares the cache folder, and
 * leaveStalePicture plants an old file at a generator's path, so that a call without a frame of
 * its own has to return an empty list and not the old picture. The path carries the source's name,
 * which keeps two generators apart.
 */
#include "PreviewTestMedia.h"

#include "archivecore/preview/PreviewGenerator.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace preview_generator_test {

using preview_test_media::pngSize;
using preview_test_media::smallSegment;
using qel::archive::preview::PreviewGenerator;

class PreviewGeneratorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { preview_test_media::initGstreamer(); }
    // temporaryPath() is relative and points into this folder. QFile creates no folders, so the
    // stale picture could not be planted without it; a folder that already exists is no error.
    void SetUp() override { std::filesystem::create_directories("../cache"); }

    // A picture left behind by a run that never finished, such as one of a process that crashed.
    static void leaveStalePicture(const std::string& path)
    {
        QFile stale(QString::fromStdString(path));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Starts with the eight signature bytes of a PNG and goes on with filler, so only its
        // beginning looks like a picture.
        stale.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
    }

    testsupport::WorkingFolder folder;
    testsupport::LogCapture log;
};

TEST_F(PreviewGeneratorTest, ThePictureIsReadBackAndItsTemporaryFileIsGone)
{
    PreviewGenerator generator("cam-1");
    ASSERT_EQ(generator.temporaryPath(), "../cache/frame_cam-1.png");
    const auto pictures = generator.generatePreview(smallSegment(), 200, {2, 4, 60, 40});
    ASSERT_EQ(pictures.size(), 1u) << log.dump();
    EXPECT_EQ(pngSize(pictures.front()), std::make_pair(60, 40));
    EXPECT_FALSE(std::filesystem::exists(generator.temporaryPath()));
}

TEST_F(PreviewGeneratorTest, APictureLeftBehindIsNeverTakenForANewOne)
{
    PreviewGenerator generator("cam-1");
    leaveStalePicture(generator.temporaryPath());
    EXPECT_TRUE(generator.generatePreview((folder.root() / "missing.ts").string(), 0, {0, 0, 10, 10}).empty());
    EXPECT_FALSE(std::filesystem::exists(generator.temporaryPath()));

    // The first call deleted the file, so it is planted again for the other way to fail: a segment
    // that exists but has no frame after 5000 ms.
    leaveStalePicture(generator.temporaryPath());
    EXPECT_TRUE(generator.generatePreview(smallSegment(), 5000, {0, 0, 10, 10}).empty());
    EXPECT_FALSE(std::filesystem::exists(generator.temporaryPath()));
}

TEST_F(PreviewGeneratorTest, GeneratorsOfTwoSourcesKeepTheirPicturesApart)
{
    PreviewGenerator first("cam-1");
    PreviewGenerator second("cam-2");
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    // A picture of the other source waiting in its own file is neither read nor deleted.
    leaveStalePicture(second.temporaryPath());
    const auto pictures = first.generatePreview(smallSegment(), 200, {0, 0, 20, 10});
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pngSize(pictures.front()), std::make_pair(20, 10));
    EXPECT_TRUE(std::filesystem::exists(second.temporaryPath()));
}

} // namespace preview_generator_test
