#pragma once

#include "archivecore/tasks/DatabaseCleanerTask.h"
#include "archivecore/tasks/Task.h"
#include "archivehls/CameraVideoSegment.h"
#include "core/archive/HlsSegmentsStorageManager.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::archive::tasks {

// Deletes the HLS segments (file, then row) that ended before the store limit, then the oldest ones while
// the HLS disk has less free space than the reserve, and clips each affected source's video intervals.
// The reserve is hours of video of every stream being recorded, at the rate its latest files were written.
// Invariant kept: a row is deleted only once its file is gone, in the same run; a file that stays keeps
// its row, so no file is ever left without a row.
class VideoCleanerTask : public Task
{
public:
    static constexpr int batchSize = 500;
    static constexpr std::int64_t reserveUnitsPerHour = 6;
    // The latest rows over all streams read to measure what each records.
    static constexpr int latestSample = 500;
    // A stream's rate is measured over its segments that began this long before its newest one ended.
    static constexpr std::chrono::minutes rateWindow{10};
    // A stream whose newest segment ended longer ago than this is not being recorded.
    static constexpr std::chrono::hours recordingWithin{1};

    // One of the latest rows with the bytes its file holds (0: no file).
    struct MeasuredSegment
    {
        qel::archive::hls::CameraVideoSegment row;
        std::uint64_t bytes = 0;
    };

    // The free bytes the reserve needs: its hours of every stream recorded within the last hour at the bytes
    // per second of its latest files, summed over the streams; never less than the largest of the oldest
    // segments times six per hour.
    static std::uint64_t neededFreeSpace(std::int64_t reserveHours, std::uint64_t largestOldest,
                                         const std::vector<MeasuredSegment>& latest, const QDateTime& now);

    // Store limit in whole days (hours / 24), reserve × 6 (a negative one counts as 0), period as given.
    VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                     const std::chrono::hours& period);
    VideoCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& reserve,
                     const std::chrono::hours& period,
                     std::unique_ptr<qel::archive::core::HlsSegmentsStorageManager> storageManager, Clock clock);
    ~VideoCleanerTask() override;

    const QString& id() const override;
    std::chrono::hours period() const override;
    void run(qel::archive::db::ArchiveDbSession& session) override;

    void removeAllUntil(qel::archive::db::ArchiveDbSession& session);
    void removeForFreeSpace(qel::archive::db::ArchiveDbSession& session);
    void updateSegments(qel::archive::db::ArchiveDbSession& session, const std::map<QString, QDateTime>& endTimes);
    std::optional<int> ensureDeviceId(qel::archive::db::ArchiveDbSession& session, const QString& deviceId);

    Days storeLimit() const;
    std::int64_t reserve() const;

    // A warning about the reserve is repeated only when its figures change, and at most this often.
    static constexpr std::chrono::hours warningsApart{1};

private:
    // The last time a warning was written, with its figures.
    struct Warned
    {
        std::string figures;
        QDateTime at;
    };
    // Writes the WARNING unless the last one had the same figures or came less than warningsApart ago.
    void warnRepeated(Warned& last, const std::string& figures);
    void warnEndedShort(qel::archive::db::ArchiveDbSession& session, std::uint64_t needed, std::uint64_t fileSystem);

    Days limit;
    std::int64_t reserveUnits;
    std::int64_t reserveHours;
    std::chrono::hours taskPeriod;
    std::unique_ptr<qel::archive::core::HlsSegmentsStorageManager> storageManager;
    QString taskId;
    Clock clock;
    // Runs of one task never overlap (the task manager's rule): these need no lock.
    Warned reserveWarned;
    Warned shortWarned;
};

} // namespace qel::archive::tasks
