#include "archivecore/tasks/VideoCleanerTask.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <utility>

namespace qel::archive::tasks {

using appkit::logger::SeverityLevel;

namespace {

const QString videoCleanerTaskId = QStringLiteral("VideoCleanerTask");

constexpr std::uint64_t bytesPerMiB = 1048576;

std::int64_t reserveUnitsOf(const std::chrono::hours& reserve)
{
    if (reserve.count() < 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Video store reserve " << reserve.count() << " h is negative, using 0";
        return 0;
    }
    return reserve.count() * VideoCleanerTask::reserveUnitsPerHour;
}

} // namespace

VideoCleanerTask::VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                                   const std::chrono::hours& period)
    : VideoCleanerTask(storeLimit, reserve, period,
                       std::make_unique<qel::archive::video::HlsSegmentsStorageManagerImpl>(),
                       []() { return QDateTime::currentDateTimeUtc(); })
{
}

VideoCleanerTask::VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                                   const std::chrono::hours& period,
                                   std::unique_ptr<qel::archive::core::HlsSegmentsStorageManager> storageManager,
                                   Clock clock)
    : limit(std::chrono::duration_cast<Days>(storeLimit))
    , reserveUnits(reserveUnitsOf(reserve))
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
    if (!removal.goneRowIds.empty()) {
        hls->removeSegments(removal.goneRowIds);
    }
    updateSegments(session, removal.endTimes);
}

void VideoCleanerTask::removeForFreeSpace(qel::archive::db::ArchiveDbSession& session)
{
    auto freeSpace = storageManager->freeSpace();
    if (!freeSpace) {
        return;
    }
    const auto hls = session.tableProvider()->hlsSegmentsTable();
    const auto oldest = hls->selectSegmentsToRemoveLast(batchSize);
    if (oldest.empty()) {
        return;
    }
    const std::uint64_t largest = storageManager->calcMaxSegmentSize(oldest);
    APPKIT_LOG(SeverityLevel::INFO) << "Segment size " << largest;
    const std::uint64_t needed = largest * static_cast<std::uint64_t>(reserveUnits);
    APPKIT_LOG(SeverityLevel::INFO) << "Free space size " << *freeSpace;
    if (*freeSpace >= needed) {
        return;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up video for: " << needed / bytesPerMiB << " MiB free space";
    while (true) {
        const auto batch = hls->selectSegmentsToRemoveLast(batchSize);
        if (batch.empty()) {
            return;
        }
        const auto removal = storageManager->removeSegmentsForFreeSpace(batch, needed);
        if (!removal.goneRowIds.empty()) {
            hls->removeSegments(removal.goneRowIds);
        }
        updateSegments(session, removal.endTimes);
        // A batch whose files all stay would be selected again unchanged.
        if (removal.goneRowIds.empty()) {
            return;
        }
        freeSpace = storageManager->freeSpace();
        if (!freeSpace || *freeSpace >= needed) {
            return;
        }
    }
}

void VideoCleanerTask::updateSegments(qel::archive::db::ArchiveDbSession& session,
                                      const std::map<QString, QDateTime>& endTimes)
{
    const auto segments = session.tableProvider()->segmentsTable();
    for (const auto& [deviceId, end] : endTimes) {
        const auto sourceId = ensureDeviceId(session, deviceId);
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
