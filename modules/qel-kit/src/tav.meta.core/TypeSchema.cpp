/*
 * Compares type schemas from the bottom up: parameters and properties by name, signatures by name
 * and parameters, and a schema by its type name and its three lists. The lists are ordered, so the
 * same methods in another order make an unequal schema.
 */
#include "tav.meta.core/TypeSchema.h"

#include <tuple>

namespace tav::meta::core {

bool operator==(const Parameter& a, const Parameter& b)
{
    return a.name == b.name;
}

bool operator!=(const Parameter& a, const Parameter& b)
{
    return !(a == b);
}

// Method and Signal have no operators of their own and are compared here through their base.
bool operator==(const Signature& a, const Signature& b)
{
    return std::tie(a.name, a.params) == std::tie(b.name, b.params);
}

bool operator!=(const Signature& a, const Signature& b)
{
    return !(a == b);
}

bool operator==(const Property& a, const Property& b)
{
    return a.name == b.name;
}

bool operator!=(const Property& a, const Property& b)
{
    return !(a == b);
}

bool operator==(const TypeSchema& a, const TypeSchema& b)
{
    return std::tie(a.type, a.methods, a.signalList, a.properties)
        == std::tie(b.type, b.methods, b.signalList, b.properties);
}

bool operator!=(const TypeSchema& a, const TypeSchema& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
