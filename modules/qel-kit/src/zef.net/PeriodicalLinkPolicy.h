#pragma once

#include "zef.net/StableLinkPolicy.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <cstdint>

namespace zef::net {

// A fixed pause between attempts, with an optional limit on how many follow one another.
class PeriodicalLinkPolicy : public StableLinkPolicy
{
public:
    explicit PeriodicalLinkPolicy(const StableLinkPolicySettings& settings);

    std::optional<std::chrono::milliseconds> offerConnectingDelay() override;
    void resetConnectingTries() override;
    std::optional<std::chrono::milliseconds> offerConnectingTimeout() override;
    std::optional<std::chrono::milliseconds> offerRespondingTimeout() override;
    StableLinkNotRespondingAction offerNotRespondingAction() override;

private:
    StableLinkPolicySettings m_settings;
    std::uint32_t m_tries = 0;
};

} // namespace zef::net
