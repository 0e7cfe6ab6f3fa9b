#pragma once

#include "tav.meta.core/Object.h"
#include "tav.meta.core/ObjectData.h"
#include "tav.meta.core/ObjectManagerSignals.h"

#include <functional>
#include <string>

namespace tav::meta::core {

// The platform's objects as the rest of the system sees them.
class ObjectManager
{
public:
    virtual ~ObjectManager() = default;

    virtual ObjectsData findAll() const = 0;
    // Null when no object has that id.
    virtual Object* find(const std::string& id) const = 0;
    virtual void forEachObject(const std::function<void(Object&)>& fn) = 0;
    virtual void forEachObject(const std::function<void(const Object&)>& fn) const = 0;
    virtual ObjectManagerSignals* objectManagerSignals() const = 0;
};

} // namespace tav::meta::core
