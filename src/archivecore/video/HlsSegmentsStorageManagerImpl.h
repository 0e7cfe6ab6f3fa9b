#pragma once

#include "archivehls/CameraVideoSegment.h"
#include "core/archive/HlsSegmentsStorageManager.h"

#include <filesystem>
#include <functional>

namespace qel::archive::video {

// Measures and deletes the files of listed HLS segment rows; never lists folders, never removes one, never
// touches the database. A file that is already missing counts as gone. An error on one file is logged and
// that segment stays listed (not gone), so its row is kept and the next run tries again.
class HlsSegmentsStorageManagerImpl : public qel::archive::core::HlsSegmentsStorageManager
{
public:
    HlsSegmentsStorageManagerImpl() = default;

    Removal removeAllSegments(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) override;
    std::optional<std::uint64_t> freeSpace() const override;
    std::optional<std::uint64_t> fileSystemSize() const override;
    std::uint64_t calcMaxSegmentSize(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) const override;
    std::uint64_t segmentsSize(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) const override;
    Removal removeSegmentsForFreeSpace(const std::vector<qel::archive::hls::CameraVideoSegment>& segments,
                                       unsigned long long neededFreeBytes) override;

    // True once nothing is at the path: removed now, or not found; errors are thrown.
    static bool removeFileIfExists(const std::filesystem::path& path);

protected:
    // The free bytes (all free blocks) of the file system holding the path; throws on failure. Tests replace
    // it, since no file system can be filled on purpose here.
    virtual std::uint64_t freeBytesOf(const std::filesystem::path& path) const;

private:
    // Calls the visitor with the size of each existing file among the segments; an error on one is logged.
    static void visitSizes(const std::vector<qel::archive::hls::CameraVideoSegment>& segments,
                           const std::function<void(std::uint64_t)>& visit);
    // Removes one segment's file; true when the segment is gone, false (logged) when its file stayed.
    static bool removeSegment(const qel::archive::hls::CameraVideoSegment& segment);
    static void noteGone(Removal& removal, const qel::archive::hls::CameraVideoSegment& segment);
};

} // namespace qel::archive::video
