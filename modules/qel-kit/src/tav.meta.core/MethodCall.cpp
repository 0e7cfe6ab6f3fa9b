/*
 * Compares calls by object, method and argument list; the same arguments in another order make a
 * different call.
 */
#include "tav.meta.core/MethodCall.h"

#include <tuple>

namespace tav::meta::core {

bool operator==(const MethodCall& a, const MethodCall& b)
{
    return std::tie(a.object, a.method, a.arguments) == std::tie(b.object, b.method, b.arguments);
}

bool operator!=(const MethodCall& a, const MethodCall& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
