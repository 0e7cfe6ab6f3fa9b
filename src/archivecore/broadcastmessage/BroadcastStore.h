#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"

#include <vector>

namespace qel::archive::broadcastmessage {

// Where the broadcast collector hands its records; every operation returns at once.
class BroadcastStore
{
public:
    virtual ~BroadcastStore() = default;

    virtual void storeBroadcastMessage(const BroadcastMessage& message) = 0;
    // The messages in arrival order, handed over as one.
    virtual void storeBroadcastMessages(std::vector<BroadcastMessage> messages) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace qel::archive::broadcastmessage
