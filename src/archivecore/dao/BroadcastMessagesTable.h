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
// A batch is stored in one transaction: every row of it that the database takes, or nothing at all.
class BroadcastMessagesTable : public DatabaseTable
{
public:
    // Stores the batch for the source in one transaction; true when it was committed (also for an empty
    // batch): rows the database refuses (a NOT NULL or foreign key constraint, a value out of a column's
    // range) are dropped, each named in one ERROR at a bounded rate, and the others stored. False when nothing
    // of it was stored for another reason (the connection, a lock): the caller tries again.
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
