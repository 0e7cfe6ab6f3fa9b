#pragma once

#include "tav.meta.core/Argument.h"

#include <vector>

namespace tav::meta::core {

// The arguments that a rule action passes to the method it calls.
struct Message
{
    std::vector<Argument> args;
};

bool operator==(const Message& a, const Message& b);
bool operator!=(const Message& a, const Message& b);

} // namespace tav::meta::core
