#pragma once

#include <cstdint>

namespace zef::net {

// What the supervisor does with a connected link that stayed silent for its responding time-out.
enum class StableLinkNotRespondingAction : std::int32_t
{
    Reconnect = 0, // drop the link at once, pause, connect again
    GoOffline = 1  // disconnect in order and end supervision
};

} // namespace zef::net
