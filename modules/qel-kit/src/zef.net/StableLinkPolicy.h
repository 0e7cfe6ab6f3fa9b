#pragma once

#include "zef.net/StableLinkNotRespondingAction.h"

#include <chrono>
#include <optional>

namespace zef::net {

// Answers the supervisor's questions about one link. Not const: a policy may count between calls.
class StableLinkPolicy
{
public:
    virtual ~StableLinkPolicy() = default;

    // Pause before a renewed attempt; none means give up.
    virtual std::optional<std::chrono::milliseconds> offerConnectingDelay() = 0;
    // Called when supervision goes online and whenever the link reports connected.
    virtual void resetConnectingTries() = 0;
    // Wait for a connection attempt; none means no limit.
    virtual std::optional<std::chrono::milliseconds> offerConnectingTimeout() = 0;
    // Longest next silence of a connected link; none means no watch.
    virtual std::optional<std::chrono::milliseconds> offerRespondingTimeout() = 0;
    virtual StableLinkNotRespondingAction offerNotRespondingAction() = 0;
};

} // namespace zef::net
