/*
 * Compares object descriptions and lists of them field by field. Property values sit in an
 * unordered map, so their order is ignored, while the order of the units in a list counts.
 */
#include "tav.meta.core/ObjectData.h"

#include <tuple>

namespace tav::meta::core {

bool operator==(const ObjectData& a, const ObjectData& b)
{
    return std::tie(a.id, a.name, a.type, a.propertyValues) == std::tie(b.id, b.name, b.type, b.propertyValues);
}

bool operator!=(const ObjectData& a, const ObjectData& b)
{
    return !(a == b);
}

bool operator==(const ObjectsData& a, const ObjectsData& b)
{
    return a.peripheryUnits == b.peripheryUnits;
}

bool operator!=(const ObjectsData& a, const ObjectsData& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
