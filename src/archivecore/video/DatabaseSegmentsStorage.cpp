/*
 * Keeps the database rows of one stream's finished video files in step with the files on disk.
 * addSegment posts a copy of the segment to a worker thread, where store appends it to m_pending
 * and writePending writes from the front until the queue is empty or a write fails; the retry
 * timer then calls writePending again. The queue has no lock, since just the worker thread uses
 * it. The destructor runs finish on that thread, which writes or gives up what is left before the
 * thread ends.
 */
#include "archivecore/video/DatabaseSegmentsStorage.h"

#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/video/FileNames.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <system_error>

namespace qel::archive::video {

using appkit::logger::SeverityLevel;
using qel::archive::hls::Segment;

namespace {

std::int64_t checkedDuration(std::int64_t seconds)
{
    if (seconds <= 0) {
        // 0 would make the sink write one endless file that never gets a row.
        APPKIT_LOG(SeverityLevel::ERROR) << "HLS segment duration " << seconds << " s is not positive, using "
                                         << DatabaseSegmentsStorage::fallbackSegmentDuration << " s";
        return DatabaseSegmentsStorage::fallbackSegmentDuration;
    }
    return seconds;
}

} // namespace

DatabaseSegmentsStorage::DatabaseSegmentsStorage(const QString& deviceId, const QString& streamId,
                                                 gsl::not_null<qel::archive::dao::TableProvider*> provider,
                                                 std::int64_t segmentDuration, Limits limits)
    : m_table(provider->hlsSegmentsTable())
    , m_sourceId(provider, deviceId)
    , m_streamId(streamId)
    , m_segmentDuration(checkedDuration(segmentDuration))
    , m_folder(FileNames::hlsCachePath(deviceId, streamId))
    , m_limits(limits)
    , m_failures(std::make_unique<qel::archive::store::WriteFailureLog>(
          "DatabaseSegmentsStorage",
          qel::archive::store::WriteFailureLog::Subject{
              "writes of the segment rows of " + strings::escapedForLog(strings::toUtf8(deviceId), 256) + "["
                  + strings::escapedForLog(strings::toUtf8(streamId), 256) + "]",
              "writes", "segment rows"}))
{
    // Made before the thread exists, so an exception here leaves nothing running.
    std::filesystem::create_directories(m_folder);
    m_thread = std::make_unique<QThread>();
    m_worker = std::make_unique<QObject>();
    // As the worker's child the timer moves with it to the new thread; a QTimer must be started
    // and stopped on the thread it lives on.
    m_retryTimer = new QTimer(m_worker.get());
    m_retryTimer->setInterval(static_cast<int>(m_limits.retryInterval.count()));
    QObject::connect(m_retryTimer, &QTimer::timeout, m_worker.get(), [this] { writePending(); });
    // Before the worker runs; when the database cannot answer now, the first write asks again (and tells of it).
    {
        const qel::db::QuietFailures quiet;
        m_sourceId.init();
    }
    m_worker->moveToThread(m_thread.get());
    m_thread->start(QThread::InheritPriority);
}

DatabaseSegmentsStorage::~DatabaseSegmentsStorage()
{
    if (m_thread->isRunning()) {
        // Queued behind every addSegment made before, so that they are all written or given up.
        QMetaObject::invokeMethod(m_worker.get(), [this] { finish(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
    // Deleted after the thread has ended, so no event can still reach the worker; the timer goes
    // with it.
    m_worker.reset();
}

std::filesystem::path DatabaseSegmentsStorage::basePath() const
{
    return m_folder;
}

std::int64_t DatabaseSegmentsStorage::segmentDuration() const
{
    return m_segmentDuration;
}

void DatabaseSegmentsStorage::addSegment(const Segment& segment)
{
    // The segment is captured by value because the caller's reference may be gone when the worker
    // gets to it; the caller does not wait for the database.
    QMetaObject::invokeMethod(m_worker.get(), [this, segment] { store(segment); }, Qt::QueuedConnection);
}

std::filesystem::path DatabaseSegmentsStorage::basePath(const QString& deviceId, const QString& streamId) const
{
    auto folder = FileNames::hlsCachePath(deviceId, streamId);
    std::filesystem::create_directories(folder);
    return folder;
}

void DatabaseSegmentsStorage::store(const Segment& segment)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Start segment " << segment.start.toString(Qt::ISODate) << " duration(ms) "
                                     << segment.duration << " path " << strings::escapedForLog(segment.name, 1024);
    m_pending.push_back(segment);
    writePending();
    // Checked after the try, so a backlog the database takes now costs no row. With maxPending
    // 1000 and 1001 rows still unwritten, the oldest is given up and 1000 stay.
    while (m_pending.size() > m_limits.maxPending) {
        giveUp(m_pending.front(), "too many rows pending");
        m_pending.pop_front();
    }
}

bool DatabaseSegmentsStorage::writeFront()
{
    const auto sourceId = m_sourceId.id();
    return sourceId && m_table->addSegment(*sourceId, m_streamId, m_pending.front());
}

void DatabaseSegmentsStorage::writePending()
{
    std::size_t written = 0;
    bool failed = false;
    std::string reason;
    {
        // While the database is away each segment's try would log its failure: the outage is told by m_failures.
        const qel::db::QuietFailures quiet;
        const qel::db::FailureWatch watch;
        while (!m_pending.empty()) {
            // Stops at the first failure with that row still at the front: writing later ones past
            // it would break the order.
            if (!writeFront()) {
                failed = true;
                break;
            }
            m_pending.pop_front();
            ++written;
        }
        reason = quiet.reason();
        if (failed && reason.empty() && !watch.failed()) {
            reason = "the source's id is not known yet";
        }
    }
    // When some rows went out before the failure, just the failure and the count still pending are
    // reported.
    if (failed) {
        m_failures->failed(reason, m_pending.size());
    } else if (written > 0) {
        m_failures->succeeded(written);
    }
    if (m_pending.empty()) {
        m_retryTimer->stop();
        // A backlog's room goes with it.
        m_pending.shrink_to_fit();
    } else if (!m_retryTimer->isActive()) {
        // A timer already running is left alone: restarting it with each new segment would push
        // the tick back, for good if segments came faster than the interval.
        APPKIT_LOG(SeverityLevel::DEBUG) << "HLS segment row of " << m_pending.front().name << " not written, "
                                         << m_pending.size() << " pending";
        m_retryTimer->start();
    }
}

void DatabaseSegmentsStorage::finish()
{
    m_retryTimer->stop();
    // Each row given up is its own record below.
    const qel::db::QuietFailures quiet;
    bool failed = false;
    while (!m_pending.empty()) {
        // Once one write fails the flag stays set and no further one is tried: with five pending
        // and the third failing, two are written and three given up.
        failed = failed || !writeFront();
        if (failed) {
            giveUp(m_pending.front(), "database unavailable at the end of recording");
        }
        m_pending.pop_front();
    }
}

void DatabaseSegmentsStorage::giveUp(const Segment& segment, const char* reason)
{
    const auto path = m_folder / std::filesystem::u8path(segment.name);
    std::error_code error;
    // The non-throwing form, since an exception must not leave the worker's event handler; a file
    // already missing is no error.
    std::filesystem::remove(path, error);
    // The path holds the device's ids.
    APPKIT_LOG(SeverityLevel::ERROR) << "HLS segment row given up (" << reason
                                     << "), file removed: " << strings::escapedForLog(path.string(), 1024)
                                     << (error ? " (removal failed: " + error.message() + ")" : std::string());
}

} // namespace qel::archive::video
