#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Declared only, so that this interface does not tie the core to the recorder's library.
namespace qel::archive::hls {
struct CameraVideoSegment;
} // namespace qel::archive::hls

namespace qel::archive::core {

// The file side of video retention.
class HlsSegmentsStorageManager
{
public:
    // Per source device id, the latest end of a removed segment.
    using EndTimes = std::map<QString, QDateTime>;

    // What one removing call did: the latest end per source and the row ids of the listed segments whose
    // files are gone now, so that exactly their rows are deleted.
    struct Removal
    {
        EndTimes endTimes;
        std::vector<long long> goneRowIds;

        int count() const
        {
            return static_cast<int>(goneRowIds.size());
        }
    };

    virtual ~HlsSegmentsStorageManager() = default;

    virtual Removal removeAllSegments(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) = 0;
    // Free bytes on the video disk; empty when they cannot be read.
    virtual std::optional<std::uint64_t> freeSpace() const = 0;
    // Size in bytes of the whole file system holding the video disk; empty when it cannot be read.
    virtual std::optional<std::uint64_t> fileSystemSize() const = 0;
    // Size in bytes of the largest existing file among the segments.
    virtual std::uint64_t calcMaxSegmentSize(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) const = 0;
    // The bytes the existing files among the segments hold together.
    virtual std::uint64_t segmentsSize(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) const = 0;
    // Removes segments in order until the wanted bytes are free.
    virtual Removal removeSegmentsForFreeSpace(
        const std::vector<qel::archive::hls::CameraVideoSegment>& segments, unsigned long long neededBytes) = 0;
};

} // namespace qel::archive::core
