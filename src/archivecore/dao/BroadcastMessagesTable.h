#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/DatabaseTable.h"

#include <QDateTime>

#include <vector>

namespace qel::archive::dao {

// Table "broadcast_message": every raw feed message of every source, for replay.
// A batch is stored whole or not at all.
class BroadcastMessagesTable : public DatabaseTable
{
public:
    // Stores the batch for the source in one transaction; true when it was committed
    // (also for an empty batch), false when nothing of it was stored.
    virtual bool insert(const std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages,
                        int sourceId) = 0;
    // The source's messages with start <= time <= end, by time and in one fixed order among equal times,
    // after skipping the first offset of them; no row limit.
    virtual std::vector<qel::archive::broadcastmessage::BroadcastMessage> loadSince(int sourceId,
                                                                                   const QDateTime& start,
                                                                                   const QDateTime& end,
                                                                                   int offset) = 0;
    // Deletes every message whose time is at or before the given time.
    virtual void deleteUntil(const QDateTime& time) = 0;
};

} // namespace qel::archive::dao
