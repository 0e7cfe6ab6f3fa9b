#pragma once

#include "tav.meta.core/Object.h"

#include <optional>
#include <string>
#include <vector>

namespace tav::meta::core {

// An object's description with a local store of its property values. Transport
// (invoke, connect, disconnect, notifyPropertyChanged) is left to subclasses.
// Not safe for use from two threads at once: even reads may write the store.
class SchemedObject : public Object
{
public:
    explicit SchemedObject(ObjectData data);

    std::string name() const override;
    std::string id() const override;
    const ObjectData& data() const override;
    ObjectData& data();
    const TypeSchema& type() const override;
    // The held schema, for subclasses that walk its signals.
    TypeSchema& type();

    // Appended as they are: duplicates are kept, the property store is not touched.
    void add(const Method& method);
    void add(const Signal& signal);
    void add(const Property& property);
    void add(std::vector<Method> methods);
    void add(std::vector<Signal> signalList);
    void add(std::vector<Property> properties);

    // Not found: logs an ERROR and gives nothing; an empty text is a value.
    std::optional<std::string> property(const std::string& name) const override;
    void setProperty(const std::string& name, const std::string& value) override;

protected:
    // Stores the value and announces it when the text differs from the stored
    // one; any name is accepted, whether the schema lists it or not. Const
    // because the store is a cache of what the platform last reported.
    void mutableSetProperty(const std::string& name, const std::string& value) const;

private:
    mutable ObjectData m_data;
};

} // namespace tav::meta::core
