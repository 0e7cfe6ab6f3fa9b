#pragma once

#include "tav.meta.core/Argument.h"
#include "tav.meta.core/TypeSchema.h"

#include <functional>
#include <string>
#include <vector>

namespace tav::meta::core {

// The place where slots of one signal of one object are attached under
// identifiers, and through which each emission reaches them.
class SignalSender
{
public:
    virtual ~SignalSender() = default;

    virtual const Signal& signal() const = 0;
    virtual void distribute(const std::vector<Argument>& arguments) const = 0;
    virtual void connect(const std::string& slotId, std::function<void(std::vector<Argument>)> slot) = 0;
    virtual void disconnect(const std::string& slotId) = 0;
};

} // namespace tav::meta::core
