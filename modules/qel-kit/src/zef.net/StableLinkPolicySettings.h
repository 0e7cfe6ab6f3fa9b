#pragma once

#include "zef.net/StableLinkNotRespondingAction.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zef::net {

// Plain policy record; a value-initialised one has every field zero or unset.
// Durations must lie within 0 .. 2147483647 ms: they end up in a single-shot QTimer.
struct StableLinkPolicySettings
{
    // Pauses granted one after another before giving up; unset means unlimited, 0 gives up at the first failure.
    std::optional<std::uint32_t> maxConnectingTries;
    // Pause between a failed, lost or silent connection and the next attempt.
    std::chrono::milliseconds connectingDelay{0};
    // Longest wait for the link to report connected; unset waits without limit.
    std::optional<std::chrono::milliseconds> connectingTimeout;
    // Longest silence of a connected link; unset never declares it not responding.
    std::optional<std::chrono::milliseconds> respondingTimeout;
    StableLinkNotRespondingAction notRespondingAction{StableLinkNotRespondingAction::Reconnect};
};

} // namespace zef::net
