#pragma once

namespace zef::conversion {

// Selects the result type of an overloaded convert().
template <class T>
struct To
{
};

} // namespace zef::conversion
