/*
 * Compares conditions by value, from the event down to its parameters. Parameter lists are equal
 * only with equal parameters in the same order, and a parameter without a value differs from one
 * whose value is "".
 */
#include "tav.action.rule.client/Condition.h"

#include <tuple>

namespace tav::action::rule::core {

bool operator==(const ExpressionParam& a, const ExpressionParam& b)
{
    return std::tie(a.name, a.value, a.expression) == std::tie(b.name, b.value, b.expression);
}

bool operator!=(const ExpressionParam& a, const ExpressionParam& b)
{
    return !(a == b);
}

bool operator==(const Event& a, const Event& b)
{
    return std::tie(a.object, a.signal, a.params) == std::tie(b.object, b.signal, b.params);
}

bool operator!=(const Event& a, const Event& b)
{
    return !(a == b);
}

bool operator==(const Condition& a, const Condition& b)
{
    return a.event == b.event;
}

bool operator!=(const Condition& a, const Condition& b)
{
    return !(a == b);
}

} // namespace tav::action::rule::core
