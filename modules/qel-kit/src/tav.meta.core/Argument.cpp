/*
 * Compares arguments by name and value; an absent value equals only another absent value, not an
 * empty text.
 */
#include "tav.meta.core/Argument.h"

#include <tuple>

namespace tav::meta::core {

bool operator==(const Argument& a, const Argument& b)
{
    return std::tie(a.name, a.value) == std::tie(b.name, b.value);
}

bool operator!=(const Argument& a, const Argument& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
