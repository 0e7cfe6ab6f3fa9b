/*
 * Answers the supervisor's questions from a stored copy of the settings; the only thing that
 * changes between calls is the count of pauses granted since the last reset.
 */
#include "zef.net/PeriodicalLinkPolicy.h"

namespace zef::net {

PeriodicalLinkPolicy::PeriodicalLinkPolicy(const StableLinkPolicySettings& settings)
    : m_settings(settings)
{
}

// With a limit of 2, two calls return the delay and the third returns nullopt; an unset limit
// never refuses.
std::optional<std::chrono::milliseconds> PeriodicalLinkPolicy::offerConnectingDelay()
{
    // A refusal leaves the counter where it is: only a reset grants pauses again.
    if (m_settings.maxConnectingTries && m_tries >= *m_settings.maxConnectingTries)
        return std::nullopt;
    ++m_tries;
    return m_settings.connectingDelay;
}

void PeriodicalLinkPolicy::resetConnectingTries()
{
    m_tries = 0;
}

std::optional<std::chrono::milliseconds> PeriodicalLinkPolicy::offerConnectingTimeout()
{
    return m_settings.connectingTimeout;
}

std::optional<std::chrono::milliseconds> PeriodicalLinkPolicy::offerRespondingTimeout()
{
    return m_settings.respondingTimeout;
}

StableLinkNotRespondingAction PeriodicalLinkPolicy::offerNotRespondingAction()
{
    return m_settings.notRespondingAction;
}

} // namespace zef::net
