#pragma once

#include "tav.meta.core/Argument.h"
#include "tav.meta.core/ObjectData.h"
#include "tav.meta.core/TypeSchema.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tav::meta::core {

// A platform object as the rest of the system sees it. Nothing here reports a
// status: transport failures belong to the implementation.
class Object
{
public:
    virtual ~Object() = default;

    virtual std::string name() const = 0;
    virtual std::string id() const = 0;
    virtual const ObjectData& data() const = 0;
    virtual const TypeSchema& type() const = 0;

    virtual void invoke(const std::string& method, const std::vector<Argument>& arguments) = 0;
    // Attaches slot under slotId to the named signal.
    virtual void connect(const std::string& signal, const std::string& slotId,
                         const std::function<void(std::vector<Argument>)>& slot) = 0;
    virtual void disconnect(const std::string& signal, const std::string& slotId) = 0;

    // The property's current value; nothing when the object holds none.
    virtual std::optional<std::string> property(const std::string& name) const = 0;
    virtual void setProperty(const std::string& name, const std::string& value) = 0;
    // Announces that a property took a new value.
    virtual void notifyPropertyChanged(const std::string& name, const std::string& value) const = 0;
};

} // namespace tav::meta::core
