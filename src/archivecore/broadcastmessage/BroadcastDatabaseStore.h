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

// The broadcast collector's batched store on the store thread. Invariants: messages are written in arrival
// order; a batch the table did not commit stays cached, ahead of newer messages, for the next flush (the
// table commits a batch whole or not at all, so nothing is written twice); at most cacheBound messages are
// kept, the oldest dropped beyond.
class BroadcastDatabaseStore : public qel::archive::store::DatabaseMessageStore, public BroadcastStore
{
public:
    static constexpr std::size_t cacheBound = 100000;

    BroadcastDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, int sourceId,
                           QObject* parent);
    // Writes nothing: cached messages are lost, with one ERROR.
    ~BroadcastDatabaseStore() override;

    int currentCacheSize() const override;
    void flushStorage() override;

    void storeBroadcastMessage(const BroadcastMessage& message) override;
    void start() override;
    void stop() override;

private:
    void storeBroadcastMessagePriv(const BroadcastMessage& message);
    void reserveCache();

    qel::archive::dao::BroadcastMessagesTable* m_table;
    std::vector<BroadcastMessage> m_cache;
};

} // namespace qel::archive::broadcastmessage
