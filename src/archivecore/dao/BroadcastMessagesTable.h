#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/DatabaseTable.h"

#include <QDateTime>

#include <vector>

namespace qel::archive::dao {

// A place in one source's stored order of messages (receive time, then row id): the messages up to and
// including the one of this time and row id lie behind it. Row ids start at 1, so row id 0 stands before
// every message of the time.
struct BroadcastReplayPosition
{
    QDateTime time;
    long long rowId = 0;
};

// Table "broadcast_message": every raw feed message of every source, for replay.
// A batch is stored whole or not at all.
class BroadcastMessagesTable : public DatabaseTable
{
public:
    // Stores the batch for the source in one transaction; true when it was committed (also for an empty
    // batch), false when nothing of it was stored.
    virtual bool insert(const std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages,
                        int sourceId) = 0;
    // The source's messages after the position whose time is at or before end, in stored order, without a
    // row limit; the position moves on to the last of them and stays where none came. A replay that goes on
    // from where its last window ended reads only what is new, whatever was deleted behind it meanwhile.
    virtual std::vector<qel::archive::broadcastmessage::BroadcastMessage> loadSince(int sourceId,
                                                                                   BroadcastReplayPosition& position,
                                                                                   const QDateTime& end) = 0;
    // Deletes every message whose time is at or before the given time.
    virtual void deleteUntil(const QDateTime& time) = 0;

    // The source's messages with start <= time <= end, in stored order.
    std::vector<qel::archive::broadcastmessage::BroadcastMessage> loadSince(int sourceId, const QDateTime& start,
                                                                           const QDateTime& end)
    {
        BroadcastReplayPosition position{start, 0};
        return loadSince(sourceId, position, end);
    }
};

} // namespace qel::archive::dao
