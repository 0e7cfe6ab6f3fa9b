#pragma once

#include "tav.meta.core/Message.h"

#include <optional>
#include <string>

namespace tav::action::rule::core {

// One call of a method of a platform object, with the arguments of the call if any.
struct Action
{
    std::string object;
    std::string method;
    std::optional<tav::meta::core::Message> message;
};

bool operator==(const Action& a, const Action& b);
bool operator!=(const Action& a, const Action& b);

} // namespace tav::action::rule::core
