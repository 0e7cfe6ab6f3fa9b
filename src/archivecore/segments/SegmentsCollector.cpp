/*
 * Turns start and finish reports into a queue of table writes and works it off from the front. A
 * report updates the set of open intervals at once and enqueues its write; writePending then
 * stores until the queue is empty or a write fails. After a failure the retry timer carries on,
 * and new writes only join the queue while it runs. The members are used without a lock, so calls
 * must come on the collector's thread.
 */
#include "archivecore/segments/SegmentsCollector.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/store/WriteFailureLog.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace qel::archive::segments {

using appkit::logger::SeverityLevel;
using qel::archive::core::segments::Type;
using qel::archive::core::segments::TypeQt;

SegmentsCollector::SegmentsCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, QObject* parent)
    : qel::archive::core::segments::QObjectCollector(parent)
    , m_table(provider->segmentsTable())
    , m_retryTimer(new QTimer(this))
    , m_failures(std::make_unique<qel::archive::store::WriteFailureLog>(
          "SegmentsCollector",
          qel::archive::store::WriteFailureLog::Subject{"recording interval writes", "writes", "interval writes"}))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this]() { writePending(); });
    // Data stored from now on belongs to this run. Written on the collector's own thread, as its first write.
    m_pending.push_back(Write{Write::Kind::CloseLeftOpen, Type::BROADCAST, 0, QDateTime::currentDateTimeUtc()});
    // Queued, so it runs from the event loop of the thread the collector lives in. A report that
    // comes earlier already tries this write through enqueue; if that failed, the running timer
    // keeps its delay.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (!m_retryTimer->isActive()) {
                writePending();
            }
        },
        Qt::QueuedConnection);
}

SegmentsCollector::~SegmentsCollector()
{
    m_retryTimer->stop();
    {
        // What is lost is told below, once.
        const qel::db::QuietFailures quiet;
        // One pass without waiting: the first failure ends it, and the writes behind it count as
        // lost untried, since storing them would break the order.
        while (!m_pending.empty() && store(m_pending.front())) {
            m_pending.pop_front();
        }
    }
    if (!m_pending.empty()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "SegmentsCollector: " << m_pending.size()
                                         << " recording interval writes could not be stored and are lost";
    }
}

void SegmentsCollector::segmentStart(const QDateTime& time, Type type, int sourceId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Start " << toString(type) << " segment " << toString(time)
                                     << " for source " << sourceId;
    const std::pair<int, int> key{sourceId, static_cast<int>(type)};
    if (m_open.count(key) != 0) {
        // Its end was never reported: it ends at its last stored data, never beyond this start.
        APPKIT_LOG(SeverityLevel::WARNING) << "SegmentsCollector: the " << toString(type) << " interval of source "
                                           << sourceId << " had no end; it is closed at its last stored data";
        // Queued before the new Open, so that the old row is ended before the new one exists.
        enqueue(Write{Write::Kind::CloseAtLastData, type, sourceId, time});
    }
    m_open.insert(key);
    enqueue(Write{Write::Kind::Open, type, sourceId, time});
}

void SegmentsCollector::segmentFinish(const QDateTime& time, Type type, int sourceId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish " << toString(type) << " segment " << toString(time)
                                     << " for source " << sourceId;
    // The set follows what was reported, not what is stored, so a finish during an outage still
    // finds its start and queues a Close.
    if (m_open.erase({sourceId, static_cast<int>(type)}) == 0) {
        return;
    }
    enqueue(Write{Write::Kind::Close, type, sourceId, time});
}

std::size_t SegmentsCollector::pendingWrites() const
{
    return m_pending.size();
}

QString SegmentsCollector::toString(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

QString SegmentsCollector::toString(Type type)
{
    return TypeQt::toInternalString(static_cast<TypeQt::Value>(type));
}

void SegmentsCollector::enqueue(const Write& write)
{
    m_pending.push_back(write);
    // While a failed write waits for its retry, the new one waits behind it.
    if (!m_retryTimer->isActive()) {
        writePending();
    }
}

bool SegmentsCollector::writePending()
{
    std::size_t written = 0;
    std::string reason;
    bool failed = false;
    {
        // While the database is away every retry would log its failure: the outage is told by m_failures.
        const qel::db::QuietFailures quiet;
        while (!m_pending.empty()) {
            // A write leaves the queue only after it is stored, so a failed one keeps its place at
            // the front.
            if (!store(m_pending.front())) {
                failed = true;
                break;
            }
            m_pending.pop_front();
            ++written;
            // Each stored write resets the delay: after waits of 1, 2 and 4 s, a success followed
            // by a new failure waits 1 s again.
            m_nextRetryMs = retryIntervalMs;
        }
        reason = quiet.reason();
    }
    if (failed) {
        m_failures->failed(reason, m_pending.size());
        retryLater();
        return false;
    }
    if (written > 0) {
        m_failures->succeeded(written);
    }
    // A backlog's room goes with it.
    m_pending.shrink_to_fit();
    return true;
}

bool SegmentsCollector::store(const Write& write)
{
    switch (write.kind) {
    case Write::Kind::CloseAtLastData:
        // Closing no row is a success too; only a missing result keeps the write in the queue.
        return m_table->closeLeftOpenSegments(write.time, std::make_pair(write.type, write.sourceId)).has_value();
    case Write::Kind::CloseLeftOpen: {
        // Without a source and kind it covers every open interval; the type and source in the
        // write are not read. The time was taken at construction, so retries do not move the
        // limit.
        const auto closed = m_table->closeLeftOpenSegments(write.time, std::nullopt);
        if (!closed) {
            return false;
        }
        if (*closed > 0) {
            APPKIT_LOG(SeverityLevel::WARNING)
                << "SegmentsCollector: " << *closed
                << " recording intervals left open by an earlier run are closed at the last stored data of their "
                   "source and kind";
        }
        return true;
    }
    case Write::Kind::Open:
        return m_table->openSegment(write.type, write.sourceId, write.time);
    case Write::Kind::Close:
        return m_table->closeSegment(write.type, write.sourceId, write.time);
    }
    return true;
}

void SegmentsCollector::retryLater()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "SegmentsCollector: " << m_pending.size()
                                     << " recording interval writes wait; the first is tried again in "
                                     << m_nextRetryMs << " ms";
    m_retryTimer->start(m_nextRetryMs);
    // The delays run 1, 2, 4, 8, 16, 32 s; the next doubling gives 64 s and is cut to 60 s, where
    // it stays until a write succeeds.
    m_nextRetryMs = std::min(m_nextRetryMs * 2, maxRetryIntervalMs);
}

} // namespace qel::archive::segments
