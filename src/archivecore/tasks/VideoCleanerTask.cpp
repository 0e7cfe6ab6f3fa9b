/*
 * Keeps HLS video within the store limit and the disk within its free space reserve. A run first
 * removes segments by age, then compares the free space with the computed need and removes the
 * oldest ones batch by batch. In both passes the storage manager deletes files and reports which
 * row ids are gone and an end time per device; those rows are then deleted and the VIDEO intervals
 * clipped to the end times. Warnings about the reserve remember their last text and time between
 * runs, so runs on one object must not overlap.
 */
#include "archivecore/tasks/VideoCleanerTask.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qel::archive::tasks {

using appkit::logger::SeverityLevel;

namespace {

const QString videoCleanerTaskId = QStringLiteral("VideoCleanerTask");

constexpr std::uint64_t bytesPerMiB = 1048576;

// A negative reserve becomes 0, for which neededFreeSpace returns 0, so the pass for free space
// deletes nothing.
std::int64_t reserveHoursOf(const std::chrono::hours& reserve)
{
    if (reserve.count() < 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Video store reserve " << reserve.count() << " h is negative, using 0";
        return 0;
    }
    return reserve.count();
}

constexpr double secondsPerHour = 3600.0;

// Whole KiB below a MiB, whole MiB above.
std::string sizeText(std::uint64_t bytes)
{
    // Both divisions round down: 10000 bytes read 9 KiB and 1536000 bytes read 1 MiB. Changes too
    // small to alter the rounded text also leave a repeated warning equal to the last one.
    return bytes < bytesPerMiB ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes / bytesPerMiB) + " MiB";
}

} // namespace

VideoCleanerTask::VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                                   const std::chrono::hours& period)
    : VideoCleanerTask(storeLimit, reserve, period,
                       std::make_unique<qel::archive::video::HlsSegmentsStorageManagerImpl>(),
                       []() { return QDateTime::currentDateTimeUtc(); })
{
}

// Members are initialised in the order of their declaration, so reserveUnits must stay declared
// before reserveHours, which is computed from it. A reserve of 3 h gives 18 units and 3 hours
// again; a negative one gives 0 for both.
VideoCleanerTask::VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                                   const std::chrono::hours& period,
                                   std::unique_ptr<qel::archive::core::HlsSegmentsStorageManager> storageManager,
                                   Clock clock)
    : limit(std::chrono::duration_cast<Days>(storeLimit))
    , reserveUnits(reserveHoursOf(reserve) * reserveUnitsPerHour)
    , reserveHours(reserveUnits / reserveUnitsPerHour)
    , taskPeriod(period)
    , storageManager(std::move(storageManager))
    , taskId(videoCleanerTaskId)
    , clock(std::move(clock))
{
}

VideoCleanerTask::~VideoCleanerTask() = default;

const QString& VideoCleanerTask::id() const
{
    return taskId;
}

std::chrono::hours VideoCleanerTask::period() const
{
    return taskPeriod;
}

Days VideoCleanerTask::storeLimit() const
{
    return limit;
}

std::int64_t VideoCleanerTask::reserve() const
{
    return reserveUnits;
}

// Makes two estimates and returns the larger. For 2 hours and a largest old segment of 30 MiB, the
// first is 30 × 2 × 6 = 360 MiB. One stream recording 500000 bytes per second needs 500000 × 3600
// × 2 = 3600000000 bytes by the second, about 3433 MiB, so that one wins.
std::uint64_t VideoCleanerTask::neededFreeSpace(std::int64_t reserveHours, std::uint64_t largestOldest,
                                                const std::vector<MeasuredSegment>& latest, const QDateTime& now)
{
    const std::uint64_t hours = reserveHours > 0 ? static_cast<std::uint64_t>(reserveHours) : 0;
    const std::uint64_t byOldest = largestOldest * hours * static_cast<std::uint64_t>(reserveUnitsPerHour);
    if (hours == 0) {
        return 0;
    }
    struct Stream
    {
        QDateTime newestEnd;
        std::vector<const MeasuredSegment*> segments;
    };
    // Keyed by device and stream together, so two streams of one device are measured apart and
    // their rates added.
    std::map<std::pair<QString, QString>, Stream> streams;
    for (const auto& measured : latest) {
        // A row whose file is gone tells nothing of the rate.
        if (measured.bytes == 0 || measured.row.segment.duration <= 0) {
            continue;
        }
        auto& stream = streams[{measured.row.deviceId, measured.row.streamId}];
        const QDateTime end = measured.row.segment.start.addMSecs(measured.row.segment.duration);
        // The newest end is found by comparison, so the rows may come in any order.
        if (!stream.newestEnd.isValid() || end > stream.newestEnd) {
            stream.newestEnd = end;
        }
        stream.segments.push_back(&measured);
    }
    const QDateTime recordingSince = now.addSecs(-std::chrono::seconds(recordingWithin).count());
    double bytesPerSecond = 0;
    for (const auto& [key, stream] : streams) {
        // A stream that ended exactly an hour ago still counts; one that ended 61 minutes ago
        // reserves no space by rate.
        if (stream.newestEnd < recordingSince) {
            continue;
        }
        const QDateTime windowStart = stream.newestEnd.addSecs(-std::chrono::seconds(rateWindow).count());
        std::uint64_t bytes = 0;
        std::int64_t milliseconds = 0;
        for (const auto* measured : stream.segments) {
            // A segment counts whole or not at all, its bytes together with its duration, so the
            // rate stays consistent. If the newest one ended at 12:00, those that began at 11:50
            // or later are taken.
            if (measured->row.segment.start >= windowStart) {
                bytes += measured->bytes;
                milliseconds += measured->row.segment.duration;
            }
        }
        // Prevents a division by zero when no segment of the stream began inside the window.
        if (milliseconds > 0) {
            // Divides by recorded time, not elapsed time, so gaps do not lower the rate: 30000000
            // bytes over 60000 ms are 500000 bytes per second.
            bytesPerSecond += static_cast<double>(bytes) * 1000.0 / static_cast<double>(milliseconds);
        }
    }
    // The limit is tested before the cast because converting a double beyond the range of the
    // integer type is undefined behaviour. As a double the maximum rounds up to 2^64, hence the
    // test with "greater or equal".
    const double byRate = std::ceil(bytesPerSecond * secondsPerHour * static_cast<double>(hours));
    const auto rateBytes = byRate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
        ? std::numeric_limits<std::uint64_t>::max()
        : static_cast<std::uint64_t>(byRate);
    return std::max(byOldest, rateBytes);
}

// Age comes first, so that the free space read in the second pass already includes what the first
// one released.
void VideoCleanerTask::run(qel::archive::db::ArchiveDbSession& session)
{
    removeAllUntil(session);
    removeForFreeSpace(session);
    APPKIT_LOG(SeverityLevel::INFO) << "Finish clean up video";
}

void VideoCleanerTask::removeAllUntil(qel::archive::db::ArchiveDbSession& session)
{
    const QDateTime cutoff = clock().toUTC().addDays(-limit.count());
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up video until: " << cutoff.toString(Qt::ISODate);
    const auto hls = session.tableProvider()->hlsSegmentsTable();
    const auto selection = hls->selectSegmentsToRemoveUntil(cutoff);
    if (selection.empty()) {
        return;
    }
    // Files first, then exactly their rows: a row whose file stayed is kept for the next run.
    const auto removal = storageManager->removeAllSegments(selection);
    // Only the ids reported as gone are deleted, not the whole selection; the others must keep
    // their rows to be found again.
    if (!removal.goneRowIds.empty()) {
        hls->removeSegments(removal.goneRowIds);
    }
    updateSegments(session, removal.endTimes);
}

void VideoCleanerTask::removeForFreeSpace(qel::archive::db::ArchiveDbSession& session)
{
    // When the free space can't be read there is nothing to compare with, so no segment is
    // deleted.
    auto freeSpace = storageManager->freeSpace();
    if (!freeSpace) {
        return;
    }
    const auto hls = session.tableProvider()->hlsSegmentsTable();
    // This batch is only measured, for the largest segment size; the loop below selects its own.
    const auto oldest = hls->selectSegmentsToRemoveLast(batchSize);
    if (oldest.empty()) {
        return;
    }
    const std::uint64_t largest = storageManager->calcMaxSegmentSize(oldest);
    APPKIT_LOG(SeverityLevel::INFO) << "Segment size " << largest;
    std::vector<MeasuredSegment> latest;
    // Without a reserve the need is 0 whatever the rates are, so the rows and file sizes are not
    // read.
    if (reserveHours > 0) {
        for (auto& row : hls->selectLatestSegments(latestSample)) {
            // One file at a time: the size of the one listed file, 0 when it is gone.
            const std::uint64_t bytes = storageManager->calcMaxSegmentSize({row});
            // The row is moved only after its size was read, since the call above still needs it.
            latest.push_back({std::move(row), bytes});
        }
    }
    const std::uint64_t needed = neededFreeSpace(reserveHours, largest, latest, clock().toUTC());
    APPKIT_LOG(SeverityLevel::INFO) << "Free space size " << *freeSpace;
    // The rule stays (the archive yields its older segments to the reserve), but a reserve no disk of this size can
    // give takes every segment it can at each clean-up, which an operator must hear of.
    const std::optional<std::uint64_t> fileSystem = storageManager->fileSystemSize();
    // When the size of the file system is unknown this is false, and neither warning about the
    // reserve is written.
    const bool beyondFileSystem = fileSystem && needed > *fileSystem;
    if (beyondFileSystem) {
        warnRepeated(reserveWarned, "The reserve video_store_reserve of " + std::to_string(reserveHours) + " h needs "
                                        + sizeText(needed)
                                        + " free, which is larger than the file system of the HLS folder ("
                                        + sizeText(*fileSystem)
                                        + "): each clean-up for space deletes every segment it can");
    }
    if (*freeSpace >= needed) {
        return;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up video for: " << needed / bytesPerMiB << " MiB free space";
    // Each round selects anew, and the rows deleted in the round before are no longer among the
    // oldest. The two breaks, for no segments left and for no file gone, lead on to the warning
    // about ending short; reaching the need, or failing to read the free space, returns without
    // it.
    while (true) {
        const auto batch = hls->selectSegmentsToRemoveLast(batchSize);
        if (batch.empty()) {
            break;
        }
        const auto removal = storageManager->removeSegmentsForFreeSpace(batch, needed);
        if (!removal.goneRowIds.empty()) {
            hls->removeSegments(removal.goneRowIds);
        }
        updateSegments(session, removal.endTimes);
        // A batch whose files all stay would be selected again unchanged.
        if (removal.goneRowIds.empty()) {
            break;
        }
        // Measured again instead of adding up deleted sizes, so that whatever else writes to or
        // frees the disk is taken into account.
        freeSpace = storageManager->freeSpace();
        if (!freeSpace || *freeSpace >= needed) {
            return;
        }
    }
    // A reserve beyond the file system was told as such.
    if (fileSystem && !beyondFileSystem) {
        warnEndedShort(session, needed, *fileSystem);
    }
}

void VideoCleanerTask::warnEndedShort(qel::archive::db::ArchiveDbSession& session, std::uint64_t needed,
                                      std::uint64_t fileSystem)
{
    // Read afresh, as space may have become free since the last reading in the loop; then there is
    // nothing to warn of.
    const auto freeSpace = storageManager->freeSpace();
    if (!freeSpace || *freeSpace >= needed) {
        return;
    }
    // What stayed: files that could not go, and segments finished meanwhile.
    const auto kept = session.tableProvider()->hlsSegmentsTable()->selectSegmentsToRemoveLast(batchSize);
    const std::uint64_t held = storageManager->segmentsSize(kept);
    // The sizes are read at different moments and are unsigned, so each subtraction is held at 0
    // instead of wrapping. With 100 GiB in all, 10 free and 60 held by the archive, 90 are used
    // and 30 belong to others.
    const std::uint64_t used = fileSystem > *freeSpace ? fileSystem - *freeSpace : 0;
    const std::uint64_t others = used > held ? used - held : 0;
    // The selection stops at batchSize, so a full one reads "500 or more".
    const std::string count = std::to_string(kept.size()) + (kept.size() >= batchSize ? " or more" : "");
    warnRepeated(shortWarned, "Clean up video for " + sizeText(needed) + " free space ended short: "
                                  + sizeText(*freeSpace) + " free, the archive holds " + sizeText(held) + " in "
                                  + count + " segments, and other files hold " + sizeText(others)
                                  + " of the file system's " + sizeText(fileSystem));
}

// Equal figures stay silent however long ago they were written; changed ones wait until an hour
// has passed. A suppressed text is not stored: figures that change after 30 minutes are dropped
// then, but written if they are still different at 70 minutes. Each kind of warning has its own
// record, so one does not silence the other.
void VideoCleanerTask::warnRepeated(Warned& last, const std::string& figures)
{
    const QDateTime now = clock().toUTC();
    if (last.at.isValid()
        && (figures == last.figures
            || last.at.secsTo(now) < std::chrono::duration_cast<std::chrono::seconds>(warningsApart).count())) {
        return;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << figures;
    last = {figures, now};
}

void VideoCleanerTask::updateSegments(qel::archive::db::ArchiveDbSession& session,
                                      const std::map<QString, QDateTime>& endTimes)
{
    const auto segments = session.tableProvider()->segmentsTable();
    // Each device is clipped to its own end time, and an empty map changes nothing.
    for (const auto& [deviceId, end] : endTimes) {
        const auto sourceId = ensureDeviceId(session, deviceId);
        // Only this device is skipped; the loop goes on to clip the others.
        if (!sourceId) {
            APPKIT_LOG(SeverityLevel::ERROR)
                << "No source id for "
                << strings::escapedForLog(strings::toUtf8(deviceId), strings::maxLoggedTextBytes)
                << ", its video intervals are kept";
            continue;
        }
        segments->removeAllSegmentsUntil(end, qel::archive::core::segments::Type::VIDEO, *sourceId);
    }
}

std::optional<int> VideoCleanerTask::ensureDeviceId(qel::archive::db::ArchiveDbSession& session,
                                                    const QString& deviceId)
{
    return session.tableProvider()->deviceSourcesTable()->ensureSourceId(deviceId);
}

} // namespace qel::archive::tasks
