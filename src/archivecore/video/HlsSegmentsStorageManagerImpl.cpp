/*
 * Turns listed segment rows into file paths, measures those files and deletes them, reporting
 * which rows no longer have a file. Both removal methods send a segment through removeSegment and,
 * when its file is gone, through noteGone, which fills the Removal the caller gets back; what to
 * do with the rows is left to that caller. The two segment size queries share visitSizes and
 * differ just in how they combine the sizes. No state is kept between calls.
 */
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"

#include "archivecore/video/FileNames.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace qel::archive::video {

using appkit::logger::SeverityLevel;
using qel::archive::hls::CameraVideoSegment;

namespace {

std::filesystem::path segmentPath(const CameraVideoSegment& segment)
{
    return FileNames::hlsCachePath(segment.deviceId, segment.streamId) / segment.segment.name;
}

// The path in double quotes, a quote or backslash inside escaped.
std::string quoted(const std::filesystem::path& path)
{
    std::string text = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

} // namespace

bool HlsSegmentsStorageManagerImpl::removeFileIfExists(const std::filesystem::path& path)
{
    // One unlink both checks and removes: what is not found is gone, whether it never was there or went
    // just now. remove takes one entry only; a folder with content in the file's place throws.
    std::error_code error;
    std::filesystem::remove(path, error);
    // A file where a folder of the path should be means, as for a status check, that nothing is there.
    if (error && error != std::errc::not_a_directory) {
        // The error code carries no path, so it is put into an exception that names the file;
        // removeSegment turns that into a log record and false.
        throw std::filesystem::filesystem_error("cannot remove", path, error);
    }
    return true;
}

bool HlsSegmentsStorageManagerImpl::removeSegment(const CameraVideoSegment& segment)
{
    const auto path = segmentPath(segment);
    try {
        return removeFileIfExists(path);
    } catch (const std::filesystem::filesystem_error& error) {
        // The path holds the device's ids.
        APPKIT_LOG(SeverityLevel::ERROR) << "Remove " << strings::escapedForLog(path.string(), 1024)
                                         << " error: " << exception::logText(error);
    }
    return false;
}

// Keeps per device the latest end among its gone segments, whatever stream or order they come in.
// A segment that starts at 10:00:00 and lasts 10000 ms sets 10:00:10; a later one ending at
// 10:00:05 leaves that, one ending at 10:00:20 replaces it.
void HlsSegmentsStorageManagerImpl::noteGone(Removal& removal, const CameraVideoSegment& segment)
{
    removal.goneRowIds.push_back(segment.rowId);
    const QDateTime end = segment.segment.start.addMSecs(segment.segment.duration);
    const auto found = removal.endTimes.find(segment.deviceId);
    if (found == removal.endTimes.end()) {
        removal.endTimes.emplace(segment.deviceId, end);
    } else if (end > found->second) {
        found->second = end;
    }
}

HlsSegmentsStorageManagerImpl::Removal
HlsSegmentsStorageManagerImpl::removeAllSegments(const std::vector<CameraVideoSegment>& segments)
{
    Removal removal;
    for (const auto& segment : segments) {
        if (removeSegment(segment)) {
            noteGone(removal, segment);
        }
    }
    return removal;
}

std::uint64_t HlsSegmentsStorageManagerImpl::freeBytesOf(const std::filesystem::path& path) const
{
    return std::filesystem::space(path).free;
}

std::optional<std::uint64_t> HlsSegmentsStorageManagerImpl::freeSpace() const
{
    const auto folder = FileNames::hlsCachePath();
    try {
        // Goes through the virtual method, so a replaced freeBytesOf is what both this query and
        // removeSegmentsForFreeSpace see.
        return freeBytesOf(folder);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Get free space for " << quoted(folder) << ", " << exception::logText(error);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HlsSegmentsStorageManagerImpl::fileSystemSize() const
{
    const auto folder = FileNames::hlsCachePath();
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    if (error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Get the file system's size for " << quoted(folder) << ", "
                                         << error.message();
        // No value, rather than 0, tells the caller that the size is unknown.
        return std::nullopt;
    }
    return space.capacity;
}

void HlsSegmentsStorageManagerImpl::visitSizes(const std::vector<CameraVideoSegment>& segments,
                                               const std::function<void(std::uint64_t)>& visit)
{
    for (const auto& segment : segments) {
        const auto path = segmentPath(segment);
        try {
            // A file can go between this check and the size query; file_size then throws, and the
            // loop logs it and carries on with the next segment.
            if (std::filesystem::exists(path)) {
                visit(std::filesystem::file_size(path));
            }
        } catch (const std::filesystem::filesystem_error& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "File size error: " << exception::logText(error);
        }
    }
}

std::uint64_t HlsSegmentsStorageManagerImpl::calcMaxSegmentSize(const std::vector<CameraVideoSegment>& segments) const
{
    // Stays 0 when the list is empty or none of the files could be measured.
    std::uint64_t largest = 0;
    visitSizes(segments, [&largest](std::uint64_t size) { largest = std::max(largest, size); });
    return largest;
}

std::uint64_t HlsSegmentsStorageManagerImpl::segmentsSize(const std::vector<CameraVideoSegment>& segments) const
{
    std::uint64_t total = 0;
    visitSizes(segments, [&total](std::uint64_t size) { total += size; });
    return total;
}

HlsSegmentsStorageManagerImpl::Removal
HlsSegmentsStorageManagerImpl::removeSegmentsForFreeSpace(const std::vector<CameraVideoSegment>& segments,
                                                          unsigned long long neededFreeBytes)
{
    Removal removal;
    const auto folder = FileNames::hlsCachePath();
    for (const auto& segment : segments) {
        // Measured anew before each removal, so the loop ends as soon as enough is free, working
        // in the order of the list. With 100 bytes needed, 70 free and files of 20, two go (90,
        // then 110) and the third stays. A needed 0 removes nothing.
        if (freeBytesOf(folder) >= neededFreeBytes) {
            break;
        }
        if (removeSegment(segment)) {
            // Counts a file that was already missing too, although it freed nothing.
            noteGone(removal, segment);
        }
    }
    return removal;
}

} // namespace qel::archive::video
