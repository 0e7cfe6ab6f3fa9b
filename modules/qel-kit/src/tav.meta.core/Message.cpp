/*
 * Compares messages by their argument lists, so the order of arguments counts too.
 */
#include "tav.meta.core/Message.h"

namespace tav::meta::core {

bool operator==(const Message& a, const Message& b)
{
    return a.args == b.args;
}

bool operator!=(const Message& a, const Message& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
