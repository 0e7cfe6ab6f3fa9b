#pragma once

#include <string>

namespace tav::meta::core {

// A property of one object, by object id and property name.
struct ObjectProperty
{
    std::string object;
    std::string property;
};

// A value to set on a property of one object.
struct ObjectPropertyValue
{
    std::string object;
    std::string property;
    std::string value;
};

bool operator==(const ObjectProperty& a, const ObjectProperty& b);
bool operator!=(const ObjectProperty& a, const ObjectProperty& b);
bool operator==(const ObjectPropertyValue& a, const ObjectPropertyValue& b);
bool operator!=(const ObjectPropertyValue& a, const ObjectPropertyValue& b);

} // namespace tav::meta::core
