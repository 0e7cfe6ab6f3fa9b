#pragma once

#include "core/archive/SegmentsCollector.h"

#include <gsl/pointers>

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <utility>

class QTimer;

namespace qel::archive::dao {
class SegmentsTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::store {
class WriteFailureLog;
}

namespace qel::archive::segments {

// Writes when collection of each kind ran for each source: one row per interval, opened at its start and
// closed at its end. Lives on a thread of its own; the provider must outlive it.
//
// What it keeps true: every write (the ending of intervals an earlier run left open, each open and each
// close) is stored in the order it was asked for; one that fails stays first and is tried again, after
// retryIntervalMs, doubled after each further failure up to maxRetryIntervalMs, until it is stored, and the
// writes behind it wait. Each interval this run opens is closed exactly once, at the time its collector
// reports; one whose end is never reported (a second start of a source and kind still open) is closed at its
// last stored data before that start, as a crashed run's intervals are. While the writes fail (the database away)
// they cost one ERROR when they start to fail, at most one a minute while they do, and one INFO when one succeeds.
class SegmentsCollector : public qel::archive::core::segments::QObjectCollector
{
public:
    static constexpr int retryIntervalMs = 1000;
    static constexpr int maxRetryIntervalMs = 60000;

    // First of all it ends the intervals left open by an earlier run (a crash), each at the last stored data
    // of its source and kind before this collector was made, with one WARNING when there were any.
    SegmentsCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, QObject* parent);
    // Tries what is not stored yet once more; what still fails is logged as lost (the intervals it leaves open
    // are ended at the next start).
    ~SegmentsCollector() override;

    void segmentStart(const QDateTime& time, qel::archive::core::segments::Type type, int sourceId) override;
    void segmentFinish(const QDateTime& time, qel::archive::core::segments::Type type, int sourceId) override;

    // Writes not stored yet.
    std::size_t pendingWrites() const;

    static QString toString(const QDateTime& time);
    static QString toString(qel::archive::core::segments::Type type);

private:
    struct Write
    {
        enum class Kind
        {
            // Every interval an earlier run left open.
            CloseLeftOpen,
            // The source's interval of the kind left open by this run.
            CloseAtLastData,
            Open,
            Close,
        };
        Kind kind;
        qel::archive::core::segments::Type type;
        int sourceId;
        QDateTime time;
    };

    void enqueue(const Write& write);
    // Stores the writes in order up to the first that fails; true when none is left.
    bool writePending();
    bool store(const Write& write);
    void retryLater();

    qel::archive::dao::SegmentsTable* m_table;
    std::deque<Write> m_pending;
    // Source and kind of the intervals this run opened and has not closed, stored or still waiting.
    std::set<std::pair<int, int>> m_open;
    QTimer* m_retryTimer;
    int m_nextRetryMs = retryIntervalMs;
    std::unique_ptr<qel::archive::store::WriteFailureLog> m_failures;
};

} // namespace qel::archive::segments
