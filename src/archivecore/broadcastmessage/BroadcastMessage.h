#pragma once

#include <QDateTime>

#include <string>

namespace qel::archive::broadcastmessage {

// One archived device feed message as the broadcast collector received it.
struct BroadcastMessage
{
    std::string message; // the whole device message as compact JSON (UTF-8)
    QDateTime time;      // receive time, UTC with milliseconds
};

bool operator==(const BroadcastMessage& left, const BroadcastMessage& right);
bool operator!=(const BroadcastMessage& left, const BroadcastMessage& right);

} // namespace qel::archive::broadcastmessage
