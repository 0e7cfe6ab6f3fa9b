/*
 * Turns version texts into records and comparable numbers, and records back into text. Reading
 * runs from fromString through splitAtPoints to the text form of toNumber, which handles one part
 * at a time. Bad digits are caught inside toNumber, so fromString itself has to catch just a
 * missing part. The functions share no state.
 */
#include "rest/SemanticVersionUtility.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace zef::rest {

using appkit::logger::SeverityLevel;

namespace {

// The result has at least one part: an empty text gives one empty part, and "1..3" gives "1", ""
// and "3".
std::vector<std::string> splitAtPoints(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        const auto point = text.find('.', begin);
        if (point == std::string::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, point - begin));
        begin = point + 1;
    }
}

} // namespace

std::string SemanticVersionUtility::toString(const SemanticVersion& version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::int32_t SemanticVersionUtility::toNumber(const SemanticVersion& version)
{
    // 1.2.3 gives 1002003. The largest version whose number fits the signed result is
    // 2147.483.647.
    return static_cast<std::int32_t>(version.major * 1000000U + version.minor * 1000U + version.patch);
}

std::int32_t SemanticVersionUtility::toNumber(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // stoi throws both when there are no digits and when the number exceeds int; either way the
    // result is 0.
    try {
        return static_cast<std::int32_t>(std::stoi(digits));
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Parse version " << digits << ", " << exception::logText(e);
    }
    return 0;
}

SemanticVersion SemanticVersionUtility::fromString(const std::string& text)
{
    const std::vector<std::string> parts = splitAtPoints(text);
    SemanticVersion version;
    try {
        // Since toNumber skips other bytes, "v1.2.3-rc4" gives major 1, minor 2 and patch 34.
        version.major = static_cast<std::uint32_t>(toNumber(parts.at(0)));
        version.minor = static_cast<std::uint32_t>(toNumber(parts.at(1)));
        version.patch = static_cast<std::uint32_t>(toNumber(parts.at(2)));
    } catch (const std::out_of_range& e) {
        // A device's text.
        APPKIT_LOG(SeverityLevel::ERROR) << "Parse version " << strings::escapedForLog(text, strings::maxLoggedTextBytes)
                                         << ", " << exception::logText(e);
        // A missing part discards those already read: "1.2" gives 0.0.0, not 1.2.0.
        return {};
    }
    return version;
}

} // namespace zef::rest
