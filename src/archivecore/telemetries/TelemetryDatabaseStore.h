#pragma once

#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/store/DropCount.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/telemetries/TelemetryStore.h"

#include <gsl/pointers>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qel::archive::dao {
class TableProvider;
class TelemetryTable;
} // namespace qel::archive::dao

namespace qel::archive::telemetries {

// How many of a source's telemetry values, and how many bytes of their text, may wait for the database besides the
// batch being written.
struct TelemetryBacklogBounds
{
    std::size_t rows = 100000;
    // The count's worth of 1 KiB values fits.
    std::size_t bytes = 128 * 1024 * 1024;
};

// The telemetry collector's batched store on the store thread. Invariants: a batch the table did not commit
// stays cached, ahead of newer records, for the next flush (the table commits a batch whole or not at all,
// so nothing is written twice). Bounded whether writes fail, wait for a locked table or the database is away:
// besides the batch being written at most the backlog's rows and bytes (tag and value) wait, the newest value always
// kept, and no batch holds more; beyond, the oldest are dropped, counted in one ERROR a minute and at each stop.
// Writes that keep failing cost one ERROR when they start, one a minute with their count, and one INFO when one
// succeeds again.
class TelemetryDatabaseStore : public qel::archive::store::DatabaseMessageStore, public TelemetryStore
{
public:
    // The default backlog bound, in rows; the service takes its bounds from its settings ("telemetry_store").
    static constexpr std::size_t cacheBound = TelemetryBacklogBounds{}.rows;
    // Drops are reported at most this often (and at each stop).

    TelemetryDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, int sourceId,
                           QObject* parent, const TelemetryBacklogBounds& backlog = TelemetryBacklogBounds{});
    // Writes nothing: cached records are lost, with one ERROR.
    ~TelemetryDatabaseStore() override;

    // Any thread: the value waits at once, bounded, not in the store thread's queue.
    void storeTelemetryMessage(const Telemetry& telemetry) override;
    void start() override;
    void stop() override;

    // The values taken or waiting and not yet written; any thread.
    int currentCacheSize() const override;
    void flushStorage() override;
    const TelemetryBacklogBounds& backlog() const;

private:
    // Under m_mutex: what came moves behind the cache, which keeps its newest within the bounds.
    void takeInboxLocked();
    void reserveCache();
    // Logs the drops not yet reported when a minute has passed since the last report, or when forced.
    void reportDropped(bool force);

    qel::archive::dao::TelemetryTable* m_table;
    const TelemetryBacklogBounds m_backlog;
    std::vector<Telemetry> m_cache;
    std::size_t m_cacheBytes = 0;
    qel::archive::store::WriteFailureLog m_failures;

    // What the collector handed over since the last flush: a write that waits keeps the store thread busy, and the
    // values that come meanwhile wait here, bounded, instead of in its event queue.
    mutable std::mutex m_mutex;
    std::deque<Telemetry> m_inbox;
    std::size_t m_inboxBytes = 0;
    store::DropCount m_dropped;
};

} // namespace qel::archive::telemetries
