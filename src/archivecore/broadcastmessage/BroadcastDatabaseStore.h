#pragma once

#include "archivecore/broadcastmessage/BroadcastStore.h"
#include "archivecore/store/DatabaseMessageStore.h"

#include <gsl/pointers>

#include <cstddef>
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
// written twice); at most cacheBound messages are kept after a failed write, the oldest dropped beyond.
class BroadcastDatabaseStore : public qel::archive::store::DatabaseMessageStore, public BroadcastStore
{
public:
    static constexpr std::size_t cacheBound = 100000;

    BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, int sourceId,
                           QObject* parent, const BroadcastFlushRule& rule = BroadcastFlushRule{});
    // Writes nothing: cached messages are lost, with one ERROR.
    ~BroadcastDatabaseStore() override;

    int currentCacheSize() const override;
    void flushStorage() override;

    void storeBroadcastMessage(const BroadcastMessage& message) override;
    void storeBroadcastMessages(std::vector<BroadcastMessage> messages) override;
    void start() override;
    void stop() override;

private:
    void storeBroadcastMessagePriv(const BroadcastMessage& message);
    void storeBroadcastMessagesPriv(std::vector<BroadcastMessage> messages);
    void flushWhenFull();
    void reserveCache();

    qel::archive::dao::BroadcastMessagesTable* m_table;
    std::vector<BroadcastMessage> m_cache;
    BroadcastFlushRule m_rule;
    // Since the last write was tried: a batch that failed is tried again only after as many new messages.
    std::size_t m_sinceFlush = 0;
    bool m_flushPosted = false;
};

} // namespace qel::archive::broadcastmessage
