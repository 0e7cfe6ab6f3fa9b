#pragma once

#include "archivecore/dao/SourceIdCache.h"
#include "archivehls/SegmentsStorage.h"

#include <QString>

#include <gsl/gsl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>

class QObject;
class QThread;
class QTimer;

namespace qel::archive::dao {
class HlsSegmentsTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::store {
class WriteFailureLog;
}

namespace qel::archive::video {

struct SegmentsStorageLimits
{
    // Rows kept for retry at most; the oldest beyond are given up.
    std::size_t maxPending = 1000;
    // Longest pause between retries of a pending row.
    std::chrono::milliseconds retryInterval{std::chrono::seconds(10)};
};

// The segment sink of one recorded stream: owns the stream folder and writes one "hls_segments" row per
// finished file on a worker thread of its own, in the order the files were finished.
//
// What it keeps true: every file handed in gets its row, or is deleted. A row that cannot be written
// stays pending and is retried, in order, before the next row and on a timer; the source id is asked
// again while it is unknown. A row is given up only when too many are pending or when it still fails
// at destruction; its file is then deleted, so that no file stays that neither playlists nor retention
// (which both work from rows) would ever see.
class DatabaseSegmentsStorage : public qel::archive::hls::SegmentsStorage
{
public:
    using Limits = SegmentsStorageLimits;

    // The segment duration in whole seconds (the service setting hls_segment_duration); one that is not
    // positive is logged at ERROR and replaced by 10 s. Throws exception::InvalidValue for an id that is
    // not a folder name and std::filesystem::filesystem_error when the folder cannot be made.
    DatabaseSegmentsStorage(const QString& deviceId, const QString& streamId,
                            gsl::not_null<qel::archive::dao::TableProvider*> provider, std::int64_t segmentDuration,
                            Limits limits = Limits());
    // Writes every queued and pending row (giving up the rest at the first failure), then ends the worker.
    ~DatabaseSegmentsStorage() override;

    DatabaseSegmentsStorage(const DatabaseSegmentsStorage&) = delete;
    DatabaseSegmentsStorage& operator=(const DatabaseSegmentsStorage&) = delete;

    std::filesystem::path basePath() const override;
    std::int64_t segmentDuration() const override;
    void addSegment(const qel::archive::hls::Segment& segment) override;

    // Another stream's folder, created with its parents.
    std::filesystem::path basePath(const QString& deviceId, const QString& streamId) const;

    static constexpr std::int64_t fallbackSegmentDuration = 10;

private:
    // On the worker thread only.
    void store(const qel::archive::hls::Segment& segment);
    bool writeFront();
    void writePending();
    void finish();
    void giveUp(const qel::archive::hls::Segment& segment, const char* reason);

    qel::archive::dao::HlsSegmentsTable* m_table;
    qel::archive::dao::SourceIdCache m_sourceId;
    QString m_streamId;
    std::int64_t m_segmentDuration;
    std::filesystem::path m_folder;
    Limits m_limits;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_worker;
    // The worker's child.
    QTimer* m_retryTimer = nullptr;
    std::deque<qel::archive::hls::Segment> m_pending;
    std::unique_ptr<qel::archive::store::WriteFailureLog> m_failures;
};

} // namespace qel::archive::video
