/*
 * Compares source-pin bindings and the records that name or replace them, whole value against
 * whole value, with texts matched exactly.
 */
#include "tav.periphery.binding.client/SourcePin.h"

#include <tuple>

namespace tav::periphery::binding::core {

bool operator==(const SourcePin& a, const SourcePin& b)
{
    // The pin goes through Pin's own ==, so a field added to Pin must be added there too.
    return std::tie(a.name, a.sourceId, a.type, a.pin) == std::tie(b.name, b.sourceId, b.type, b.pin);
}

bool operator!=(const SourcePin& a, const SourcePin& b)
{
    return !(a == b);
}

bool operator==(const SourcePinIdentifier& a, const SourcePinIdentifier& b)
{
    return a.name == b.name;
}

bool operator!=(const SourcePinIdentifier& a, const SourcePinIdentifier& b)
{
    return !(a == b);
}

bool operator==(const SourcePinToUpdate& a, const SourcePinToUpdate& b)
{
    return std::tie(a.oldName, a.newSourcePin) == std::tie(b.oldName, b.newSourcePin);
}

bool operator!=(const SourcePinToUpdate& a, const SourcePinToUpdate& b)
{
    return !(a == b);
}

} // namespace tav::periphery::binding::core
