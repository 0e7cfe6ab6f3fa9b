#pragma once

#include <cstdint>
#include <string>

namespace zef::rest {

struct SemanticVersion
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// Version texts, records and comparable numbers. Never throws: bad input is logged at ERROR and
// gives zeros, so a caller cannot tell an error from a real zero.
class SemanticVersionUtility
{
public:
    // "major.minor.patch" in plain decimal.
    static std::string toString(const SemanticVersion& version);
    // major * 1000000 + minor * 1000 + patch; orders versions while minor and patch stay below 1000.
    static std::int32_t toNumber(const SemanticVersion& version);
    // The decimal digits of the text read as one number, every other byte skipped ("1.2.3" gives 123).
    static std::int32_t toNumber(const std::string& text);
    // Three parts split at ".", each read by toNumber; further parts are ignored.
    static SemanticVersion fromString(const std::string& text);
};

} // namespace zef::rest
