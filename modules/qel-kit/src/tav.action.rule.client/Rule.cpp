/*
 * Compares rules and the records that carry them by value and in full. Lists compare element by
 * element, so the same conditions or actions in another order make a different rule. A rule
 * without an activation differs from one with a default activation.
 */
#include "tav.action.rule.client/Rule.h"

#include <tuple>

namespace tav::action::rule::core {

bool operator==(const Activation& a, const Activation& b)
{
    return std::tie(a.duration, a.finishActions) == std::tie(b.duration, b.finishActions);
}

bool operator!=(const Activation& a, const Activation& b)
{
    return !(a == b);
}

bool operator==(const Rule& a, const Rule& b)
{
    return std::tie(a.name, a.activation, a.conditions, a.actions)
        == std::tie(b.name, b.activation, b.conditions, b.actions);
}

bool operator!=(const Rule& a, const Rule& b)
{
    return !(a == b);
}

bool operator==(const Rules& a, const Rules& b)
{
    return a.rules == b.rules;
}

bool operator!=(const Rules& a, const Rules& b)
{
    return !(a == b);
}

bool operator==(const RuleIdentifier& a, const RuleIdentifier& b)
{
    return a.name == b.name;
}

bool operator!=(const RuleIdentifier& a, const RuleIdentifier& b)
{
    return !(a == b);
}

// The name inside newRule counts as well as oldName, so two updates of the same rule to different
// names are different.
bool operator==(const RuleToUpdate& a, const RuleToUpdate& b)
{
    return std::tie(a.oldName, a.newRule) == std::tie(b.oldName, b.newRule);
}

bool operator!=(const RuleToUpdate& a, const RuleToUpdate& b)
{
    return !(a == b);
}

} // namespace tav::action::rule::core
