#pragma once

#include <string>

namespace utils {

// length random ASCII letters and digits, from a freshly seeded engine per call.
std::string randomLatinString(unsigned int length);

}  // namespace utils
