#pragma once

#include <optional>
#include <string>

namespace tav::meta::core {

// One argument of a method call or a signal emission; an absent value differs
// from an empty text.
struct Argument
{
    std::string name;
    std::optional<std::string> value;
};

bool operator==(const Argument& a, const Argument& b);
bool operator!=(const Argument& a, const Argument& b);

} // namespace tav::meta::core
