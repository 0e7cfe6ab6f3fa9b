/*
 * Compares two actions field by field; an action without a message differs from one whose message
 * is present but empty.
 */
#include "tav.action.rule.client/Action.h"

#include <tuple>

namespace tav::action::rule::core {

bool operator==(const Action& a, const Action& b)
{
    return std::tie(a.object, a.method, a.message) == std::tie(b.object, b.method, b.message);
}

bool operator!=(const Action& a, const Action& b)
{
    return !(a == b);
}

} // namespace tav::action::rule::core
