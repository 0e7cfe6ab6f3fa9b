/*
 * Puts questions to the reconnection policy directly, without a link or an event loop. One table
 * drives sequences of delay offers and resets against a limit of tries, another checks that the
 * remaining answers repeat the settings, and a last test fixes the values of settings made with
 * empty braces.
 */
#include "zef.net/PeriodicalLinkPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace zef::net {
namespace {

// One question to the policy: 'D' offers a delay (expecting it, or none when granted is false), 'R' resets.
struct Step
{
    // Only 'R' is told apart; any other letter is taken as an offer.
    char op;
    bool granted = false;
};

struct TriesCase
{
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores.
    const char* name;
    std::optional<std::uint32_t> maxTries;
    std::vector<Step> steps;
};

constexpr Step grant{'D', true};
constexpr Step refuse{'D', false};
// granted keeps its default here and is not read for a reset.
constexpr Step reset{'R'};

class PeriodicalLinkPolicyTries : public ::testing::TestWithParam<TriesCase>
{
};

TEST_P(PeriodicalLinkPolicyTries, GrantsDelaysUpToTheLimit)
{
    StableLinkPolicySettings settings{};
    settings.maxConnectingTries = GetParam().maxTries;
    // The same for every case, so each granted offer must return exactly 1000 ms, however many
    // came before.
    settings.connectingDelay = 1000ms;
    PeriodicalLinkPolicy policy(settings);

    int index = 0;
    for (const Step& step : GetParam().steps) {
        if (step.op == 'R') {
            policy.resetConnectingTries();
        } else if (step.granted) {
            EXPECT_EQ(policy.offerConnectingDelay(), std::optional{1000ms}) << "step " << index;
        } else {
            EXPECT_EQ(policy.offerConnectingDelay(), std::nullopt) << "step " << index;
        }
        ++index;
    }
}

// In ThreeThenRefusedUntilReset, steps 0 to 2 use up the limit of 3, steps 3 and 4 are refused,
// step 5 resets, steps 6 to 8 are granted and step 9 is refused. ResetBeforeTheLimit shows that a
// reset gives back the full number: one grant, a reset, then two more before the refusal.
// LargestLimit takes the greatest 32-bit value, which would wrap to 0 if one were added to it.
INSTANTIATE_TEST_SUITE_P(
    Limits, PeriodicalLinkPolicyTries,
    ::testing::Values(
        TriesCase{"Unlimited", std::nullopt, std::vector<Step>(50, grant)},
        TriesCase{"ZeroRefusesAtOnce", 0u, {refuse, refuse, reset, refuse}},
        TriesCase{"ThreeThenRefusedUntilReset",
                  3u,
                  {grant, grant, grant, refuse, refuse, reset, grant, grant, grant, refuse}},
        TriesCase{"RefusalDoesNotMoveTheCount", 1u, {grant, refuse, refuse, refuse, reset, grant, refuse}},
        TriesCase{"ResetBeforeTheLimit", 2u, {grant, reset, grant, grant, refuse}},
        TriesCase{"LargestLimit", 0xFFFFFFFFu, std::vector<Step>(20, grant)}),
    [](const ::testing::TestParamInfo<TriesCase>& info) { return info.param.name; });

struct OffersCase
{
    const char* name;
    std::optional<std::chrono::milliseconds> connectingTimeout;
    std::optional<std::chrono::milliseconds> respondingTimeout;
    StableLinkNotRespondingAction action;
};

class PeriodicalLinkPolicyOffers : public ::testing::TestWithParam<OffersCase>
{
};

TEST_P(PeriodicalLinkPolicyOffers, AnswerTheSettingsEveryTime)
{
    const OffersCase& c = GetParam();
    StableLinkPolicySettings settings{};
    settings.connectingTimeout = c.connectingTimeout;
    settings.respondingTimeout = c.respondingTimeout;
    settings.notRespondingAction = c.action;
    PeriodicalLinkPolicy policy(settings);
    // Asked three times with a delay offer in between, to show that counting tries does not alter
    // the other answers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(policy.offerConnectingTimeout(), c.connectingTimeout);
        EXPECT_EQ(policy.offerRespondingTimeout(), c.respondingTimeout);
        EXPECT_EQ(policy.offerNotRespondingAction(), c.action);
        policy.offerConnectingDelay();
    }
}

// A time-out of 0 ms is a set value and must come back as such, not as unset. 2147483647 is the
// largest 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Settings, PeriodicalLinkPolicyOffers,
    ::testing::Values(OffersCase{"Unset", std::nullopt, std::nullopt, StableLinkNotRespondingAction::Reconnect},
                      OffersCase{"Database", 10000ms, 2000ms, StableLinkNotRespondingAction::Reconnect},
                      OffersCase{"Recorder", 30000ms, 10000ms, StableLinkNotRespondingAction::Reconnect},
                      OffersCase{"ZeroAndGoOffline", 0ms, 0ms, StableLinkNotRespondingAction::GoOffline},
                      OffersCase{"Largest", 2147483647ms, 2147483647ms, StableLinkNotRespondingAction::GoOffline}),
    [](const ::testing::TestParamInfo<OffersCase>& info) { return info.param.name; });

TEST(StableLinkPolicySettings, ValueInitialisedIsZeroOrUnset)
{
    // The tests above start from the same empty braces and set only some fields, so these defaults
    // decide the rest.
    const StableLinkPolicySettings settings{};
    EXPECT_EQ(settings.maxConnectingTries, std::nullopt);
    EXPECT_EQ(settings.connectingDelay, 0ms);
    EXPECT_EQ(settings.connectingTimeout, std::nullopt);
    EXPECT_EQ(settings.respondingTimeout, std::nullopt);
    EXPECT_EQ(settings.notRespondingAction, StableLinkNotRespondingAction::Reconnect);
    EXPECT_EQ(static_cast<int>(StableLinkNotRespondingAction::GoOffline), 1);
}

} // namespace
} // namespace zef::net
