#pragma once

#include "tav.meta.core/TypeSchema.h"

#include <QMetaType>

#include <string>
#include <unordered_map>
#include <vector>

namespace tav::meta::core {

// One platform object (a periphery unit) as the platform describes it.
struct ObjectData
{
    std::string id;
    std::string name;
    TypeSchema type;
    // Property name -> the value the platform last reported, as text.
    std::unordered_map<std::string, std::string> propertyValues;
};

// The platform's list of objects, in its order.
struct ObjectsData
{
    std::vector<ObjectData> peripheryUnits;
};

bool operator==(const ObjectData& a, const ObjectData& b);
bool operator!=(const ObjectData& a, const ObjectData& b);
bool operator==(const ObjectsData& a, const ObjectsData& b);
bool operator!=(const ObjectsData& a, const ObjectsData& b);

} // namespace tav::meta::core

Q_DECLARE_METATYPE(tav::meta::core::ObjectsData)
