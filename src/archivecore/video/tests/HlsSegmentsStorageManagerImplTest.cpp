/*
 * Checks how the storage manager deletes segment files, either a whole list or just enough of it
 * to reach a wanted amount of free space, and what it reports back: the row ids whose files are
 * gone and the latest end time for each device. The tests write real files of chosen sizes under
 * the paths that FileNames gives, then look at what is left on disk. Where the stopping point
 * matters, the free-space figure is scripted, so no disk has to be filled. Logged errors are read
 * from the fixture's capture.
 */
#include "archivecore/video/FileNames.h"
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hls_segments_storage_manager_impl_test {

using appkit::logger::SeverityLevel;
using qel::archive::hls::CameraVideoSegment;
using qel::archive::video::FileNames;
using qel::archive::video::HlsSegmentsStorageManagerImpl;

// Segment starts are counted from here; its date matches the default day folder in segment().
const QDateTime base = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC);

// The manager with the file system's free figure replaced by the test's.
class ScriptedSpaceManager : public HlsSegmentsStorageManagerImpl
{
public:
    // Has to be set before the manager asks for free space: calling an empty std::function throws.
    std::function<std::uint64_t()> freeBytes;
    // Counts how often the figure was asked for; mutable because the overridden method is const.
    mutable int reads = 0;

protected:
    std::uint64_t freeBytesOf(const std::filesystem::path&) const override
    {
        ++reads;
        return freeBytes();
    }
};

class StorageManagerTest : public ::testing::Test
{
protected:
    // A segment of the device's stream that starts seconds after base and lasts 6 s, with its file of the
    // given size (none when empty).
    CameraVideoSegment segment(const QString& device, int seconds, std::optional<std::size_t> size,
                               long long rowId, const std::string& day = "2024-03-01")
    {
        // The row id in the file name keeps the paths of one stream apart, so ids must differ
        // within a test. With seconds = 30 the segment runs from 10:00:30 to 10:00:36.
        CameraVideoSegment s{{base.addSecs(seconds), 6000, day + "/segment_" + std::to_string(rowId) + ".ts"},
                             device, QStringLiteral("s1"), rowId};
        if (size) {
            const auto path = pathOf(s);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream file(path, std::ios::binary);
            // A size of 0 would still leave an empty file, unlike an absent size.
            file << std::string(*size, 'x');
        }
        return s;
    }

    static std::filesystem::path pathOf(const CameraVideoSegment& s)
    {
        return FileNames::hlsCachePath(s.deviceId, s.streamId) / s.segment.name;
    }

    // The cache paths are relative, so where the files land depends on the current folder.
    testsupport::WorkingFolder folder;
    testsupport::LogCapture log;
};

TEST_F(StorageManagerTest, EmptyListDoesNothing)
{
    ScriptedSpaceManager manager;
    // Nothing is free and 100 bytes are wanted below, so only the empty list keeps the manager
    // from deleting.
    manager.freeBytes = []() { return 0u; };
    const auto all = manager.removeAllSegments({});
    EXPECT_TRUE(all.endTimes.empty());
    EXPECT_TRUE(all.goneRowIds.empty());
    EXPECT_EQ(manager.calcMaxSegmentSize({}), 0u);
    const auto forSpace = manager.removeSegmentsForFreeSpace({}, 100);
    EXPECT_TRUE(forSpace.endTimes.empty());
    EXPECT_EQ(forSpace.count(), 0);
}

TEST_F(StorageManagerTest, LatestEndPerSourceWhateverTheOrderAndMissingFilesCountAsGone)
{
    HlsSegmentsStorageManagerImpl manager;
    // Ends 10:00:12 listed before 10:00:06; one of b's files is already missing.
    const std::vector<CameraVideoSegment> segments{segment("b", 6, 10, 1), segment("b", 0, 10, 2),
                                                   segment("a", 30, std::nullopt, 3)};
    const auto removal = manager.removeAllSegments(segments);
    ASSERT_EQ(removal.endTimes.size(), 2u);
    // The map is walked in key order, so "a" comes first although the list starts with "b".
    auto entry = removal.endTimes.begin();
    EXPECT_EQ(entry->first, "a");
    EXPECT_EQ(entry->second, base.addSecs(36));
    ++entry;
    EXPECT_EQ(entry->first, "b");
    EXPECT_EQ(entry->second, base.addSecs(12));
    // Ids come in list order, and 3 is among them though its file never existed.
    EXPECT_EQ(removal.goneRowIds, (std::vector<long long>{1, 2, 3}));
    for (const auto& s : segments) {
        EXPECT_FALSE(std::filesystem::exists(pathOf(s)));
    }
    // Folders stay, even emptied.
    EXPECT_TRUE(std::filesystem::is_directory(FileNames::hlsCachePath("b", "s1") / "2024-03-01"));
}

TEST_F(StorageManagerTest, UndeletableFileIsLoggedAndSkippedTheRestGoesOn)
{
    HlsSegmentsStorageManagerImpl manager;
    const auto first = segment("a", 0, 10, 1);
    // Created without a file so that a folder can take its path.
    auto blocked = segment("a", 6, std::nullopt, 2);
    const auto last = segment("a", 12, 10, 3);
    // A non-empty folder in the file's place cannot be removed as one entry.
    std::filesystem::create_directories(pathOf(blocked) / "inner");
    const auto removal = manager.removeAllSegments({first, blocked, last});
    // Row 2 is left out because its entry is still on disk.
    EXPECT_EQ(removal.goneRowIds, (std::vector<long long>{1, 3}));
    // The blocked segment ends at 12 s and the last one at 18 s, so this end shows that the work
    // went on past the failure.
    EXPECT_EQ(removal.endTimes.at("a"), base.addSecs(18));
    EXPECT_TRUE(std::filesystem::exists(pathOf(blocked) / "inner"));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Remove " + pathOf(blocked).string() + " error: "), 1) << log.dump();
}

TEST_F(StorageManagerTest, LargestExistingFileMissingOnesGiveZero)
{
    HlsSegmentsStorageManagerImpl manager;
    EXPECT_EQ(manager.calcMaxSegmentSize({segment("a", 0, std::nullopt, 1), segment("b", 0, std::nullopt, 2)}), 0u);
    // The maximum is taken across devices: 30 and 70 for "a", 50 for "b".
    EXPECT_EQ(manager.calcMaxSegmentSize({segment("a", 0, 30, 3), segment("a", 6, 70, 4), segment("b", 0, 50, 5)}),
              70u);
}

TEST_F(StorageManagerTest, NoNeededBytesRemovesNothing)
{
    ScriptedSpaceManager manager;
    // With 0 bytes free and 0 needed the goal is already met, so the file has to stay.
    manager.freeBytes = []() { return 0u; };
    const auto s = segment("a", 0, 10, 1);
    const auto removal = manager.removeSegmentsForFreeSpace({s}, 0);
    EXPECT_EQ(removal.count(), 0);
    EXPECT_TRUE(removal.endTimes.empty());
    EXPECT_TRUE(std::filesystem::exists(pathOf(s)));
}

TEST_F(StorageManagerTest, StopsAsSoonAsTheNeededBytesAreFree)
{
    ScriptedSpaceManager manager;
    std::vector<CameraVideoSegment> segments;
    for (int i = 0; i < 500; ++i) {
        segments.push_back(segment("a", i * 6, 1, i + 1));
    }
    // One free byte per file gone, counted from the front since the manager goes in list order.
    std::size_t gone = 0;
    manager.freeBytes = [&]() {
        // gone lives outside the lambda, so each reading carries on from the last file found
        // missing instead of counting from the start again.
        while (gone < segments.size() && !std::filesystem::exists(pathOf(segments[gone]))) {
            ++gone;
        }
        return static_cast<std::uint64_t>(gone);
    };
    const auto removal = manager.removeSegmentsForFreeSpace(segments, 300);
    EXPECT_EQ(removal.count(), 300);
    // Index 299 is the 300th segment: it starts 299 * 6 = 1794 s after base and ends at 1800 s,
    // which is 10:30:00.
    EXPECT_EQ(removal.endTimes.at("a"), segments[299].segment.start.addSecs(6));
    // The readings run from 0 to 300: one ahead of each of the 300 deletions, and a last one that
    // finds enough free. Reading less often would delete too much.
    EXPECT_EQ(manager.reads, 301);
    for (std::size_t i = 300; i < segments.size(); ++i) {
        ASSERT_TRUE(std::filesystem::exists(pathOf(segments[i]))) << i;
    }
}

TEST_F(StorageManagerTest, FreeSpaceWithoutTheHlsFolderIsEmptyAndLogged)
{
    HlsSegmentsStorageManagerImpl manager;
    // The real manager is used here, so the figure comes from the file system, which can't be
    // asked about a folder that does not exist. Creating the folder is all it takes to get a
    // value.
    EXPECT_FALSE(manager.freeSpace().has_value());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Get free space for \"../cache/hls\", "), 1) << log.dump();
    std::filesystem::create_directories(FileNames::hlsCachePath());
    EXPECT_TRUE(manager.freeSpace().has_value());
}

TEST_F(StorageManagerTest, RemoveFileIfExistsTakesOneEntryOnly)
{
    const std::filesystem::path missing = "../cache/none.ts";
    // A missing file counts as removed, in line with the row ids that removeAllSegments() reports.
    EXPECT_TRUE(HlsSegmentsStorageManagerImpl::removeFileIfExists(missing));
    std::filesystem::create_directories("../cache/full/inner");
    // Removal does not descend into folders, so a non-empty one throws. removeAllSegments() logs
    // such a failure and goes on instead of letting it out.
    EXPECT_THROW(HlsSegmentsStorageManagerImpl::removeFileIfExists("../cache/full"), std::filesystem::filesystem_error);
}

} // namespace hls_segments_storage_manager_impl_test
