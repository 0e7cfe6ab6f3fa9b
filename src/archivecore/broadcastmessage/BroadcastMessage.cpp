/*
 * Two messages are equal when their text is the same byte for byte and their receive times are the
 * same instant.
 */
#include "archivecore/broadcastmessage/BroadcastMessage.h"

namespace qel::archive::broadcastmessage {

bool operator==(const BroadcastMessage& left, const BroadcastMessage& right)
{
    return left.message == right.message && left.time == right.time;
}

bool operator!=(const BroadcastMessage& left, const BroadcastMessage& right)
{
    return !(left == right);
}

} // namespace qel::archive::broadcastmessage
