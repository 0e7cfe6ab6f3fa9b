/*
 * Describes a method call as plain data that can be compared: the target object, the method and
 * the ordered arguments.
 */
#pragma once

#include "tav.meta.core/Argument.h"

#include <string>
#include <vector>

namespace tav::meta::core {

struct MethodCall
{
    std::string object;  // the target object's id
    std::string method;
    std::vector<Argument> arguments;
};

bool operator==(const MethodCall& a, const MethodCall& b);
bool operator!=(const MethodCall& a, const MethodCall& b);

} // namespace tav::meta::core
