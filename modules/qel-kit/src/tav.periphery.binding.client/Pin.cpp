/*
 * Compares pins by value, kind and index together, with != as the plain negation of ==.
 */
#include "tav.periphery.binding.client/Pin.h"

#include <tuple>

namespace tav::periphery::binding::core {

bool operator==(const Pin& a, const Pin& b)
{
    return std::tie(a.type, a.index) == std::tie(b.type, b.index);
}

bool operator!=(const Pin& a, const Pin& b)
{
    return !(a == b);
}

} // namespace tav::periphery::binding::core
