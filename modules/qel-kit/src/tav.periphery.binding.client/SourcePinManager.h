#pragma once

#include "tav.periphery.binding.client/SourcePin.h"
#include "tav.periphery.binding.client/SourcePinManagerSignals.h"

namespace tav::periphery::binding::core {

// The platform's source-pin bindings as the rest of the system sees them.
class SourcePinManager
{
public:
    virtual ~SourcePinManager() = default;

    virtual void add(const SourcePin& sourcePin) = 0;
    virtual void remove(const SourcePinIdentifier& sourcePin) = 0;
    virtual void update(const SourcePinToUpdate& sourcePin) = 0;
    virtual SourcePins sourcePins() const = 0;
    virtual SourcePinManagerSignals* sourcePinManagerSignals() const = 0;
};

} // namespace tav::periphery::binding::core
