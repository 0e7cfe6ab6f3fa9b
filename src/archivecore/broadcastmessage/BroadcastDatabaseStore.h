#pragma once

#include "archivecore/broadcastmessage/BroadcastStore.h"
#include "archivecore/broadcastmessage/PackedMessages.h"
#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/store/DropCount.h"
#include "archivecore/store/WriteFailureLog.h"

#include <gsl/pointers>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace qel::archive::dao {
class BroadcastMessagesTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::broadcastmessage {

// When the running store writes: once `records` messages came since its last write, or `periodMs` after it,
// whichever is first. A write takes every message that has come by then.
struct BroadcastFlushRule
{
    std::size_t records = 1000;
    int periodMs = 1000;
};

// The broadcast collector's batched store on the store thread. It writes as the messages come, by its flush
// rule while it runs, and once more at each stop; a stopped store writes nothing until the next stop.
// Invariants: messages are written in arrival order; a batch the table did not commit stays cached, ahead
// of newer messages, for the next flush (the table commits a batch whole or not at all, so nothing is
// written twice). Bounded whether writes fail or only fall behind the feed: besides the batch being written
// at most `backlogBound` messages and `backlogBytes` of their text wait (the newest message always kept), and no
// batch holds more; beyond, the oldest waiting ones are dropped, counted in one ERROR a minute. What a failed
// write leaves waits packed (PackedMessages), and is written again first, in batches of the rule's count. The bytes matter
// for a device whose messages are large (thousands of tracks each): their count alone would let gigabytes wait.
// Writes that keep failing cost one ERROR when they start, one a minute with their count, and one INFO when a
// write succeeds again (WriteFailureLog).
class BroadcastDatabaseStore : public qel::archive::store::DatabaseMessageStore, public BroadcastStore
{
public:
    // The default backlog bound, in messages: 200 s of a source that sends 1,000 a second. The service takes its
    // bounds from its settings ("feed_store").
    static constexpr std::size_t cacheBound = 200000;
    // The default backlog bound in bytes of message text: the count's worth of 1 KiB messages fits, so that at the
    // feed's usual size the count bound comes first, and a radar's 30 KB messages at 10 a second wait 14 minutes.
    static constexpr std::size_t cacheBytesBound = 256 * 1024 * 1024;
    // The most text one write of the packed backlog takes (at least one message), besides its count of the flush
    // rule's records. Small: after an outage every store writes its backlog at once while the sessions reconnect, and
    // the copies of large batches would grow the heap around what is allocated meanwhile.
    static constexpr std::size_t backlogBatchBytes = 256 * 1024;

    BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, int sourceId,
                           QObject* parent, const BroadcastFlushRule& rule = BroadcastFlushRule{},
                           std::size_t backlogBound = cacheBound, std::size_t backlogBytes = cacheBytesBound);
    // Writes nothing: cached messages are lost, with one ERROR.
    ~BroadcastDatabaseStore() override;

    // The messages taken onto the store thread and not yet written; on the store thread.
    int currentCacheSize() const override;
    void flushStorage() override;
    std::size_t backlogBound() const;
    std::size_t backlogBytes() const;

    // Any thread.
    void storeBroadcastMessage(const BroadcastMessage& message) override;
    void storeBroadcastMessages(std::vector<BroadcastMessage> messages) override;
    void start() override;
    void stop() override;

protected:
    int retryIntervalMs() const override;

private:
    // On the store thread: what came moves behind the cache, which keeps its newest backlogBound.
    void takeInbox();
    void flushWhenFull();
    void reserveCache();
    // Writes the packed backlog, oldest first, in batches of the flush rule's count; each batch the table commits
    // leaves it. False at the first batch that fails.
    bool writeParked();
    // Packs the cache behind the backlog.
    void park();
    // Under m_inboxMutex: the bounds over the backlog and the cache, the oldest dropped first.
    void trimWaitingLocked();
    // Under m_inboxMutex. Drops the oldest of the messages (whose text is `bytes` long) beyond the bounds, keeping
    // the newest.
    void trimLocked(std::vector<BroadcastMessage>& messages, std::size_t& bytes);
    void noteDroppedLocked(std::size_t count);
    // Logs the drops not yet reported when a minute has passed since the last report, or when forced.
    void reportDropped(bool force);

    qel::archive::dao::BroadcastMessagesTable* m_table;
    // What waited through writes that failed, older than the cache; changed under m_inboxMutex on the store thread.
    PackedMessages m_parked;
    std::vector<BroadcastMessage> m_cache;
    BroadcastFlushRule m_rule;
    std::size_t m_backlogBound;
    std::size_t m_backlogBytes;
    // The text bytes of the cache and of the inbox.
    std::size_t m_cacheBytes = 0;
    // Since the last write was tried: a batch that failed is tried again only after as many new messages.
    std::size_t m_sinceFlush = 0;
    bool m_flushPosted = false;
    qel::archive::store::WriteFailureLog m_failures;

    // What the collector handed over and the store thread has not taken yet: a write that takes long keeps the
    // store thread busy, and the feed that comes meanwhile waits here, bounded, instead of in its event queue.
    mutable std::mutex m_inboxMutex;
    std::vector<BroadcastMessage> m_inbox;
    std::size_t m_inboxBytes = 0;
    bool m_takePosted = false;
    store::DropCount m_dropped;
};

} // namespace qel::archive::broadcastmessage
