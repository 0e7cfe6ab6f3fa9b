/*
 * Compares property references by object and property, and property values by those two plus the
 * value. Values are compared as text, so "1" and "1.0" differ.
 */
#include "tav.meta.core/ObjectProperty.h"

#include <tuple>

namespace tav::meta::core {

bool operator==(const ObjectProperty& a, const ObjectProperty& b)
{
    return std::tie(a.object, a.property) == std::tie(b.object, b.property);
}

bool operator!=(const ObjectProperty& a, const ObjectProperty& b)
{
    return !(a == b);
}

bool operator==(const ObjectPropertyValue& a, const ObjectPropertyValue& b)
{
    return std::tie(a.object, a.property, a.value) == std::tie(b.object, b.property, b.value);
}

bool operator!=(const ObjectPropertyValue& a, const ObjectPropertyValue& b)
{
    return !(a == b);
}

} // namespace tav::meta::core
