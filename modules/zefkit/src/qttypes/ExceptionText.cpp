#include "qttypes/ExceptionText.h"

#include "qttypes/Strings.h"

#include <boost/exception/exception.hpp>

#include <sstream>
#include <vector>

namespace exception {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string logText(const std::exception& error)
{
    const std::string text = error.what();
    if (dynamic_cast<const boost::exception*>(&error) == nullptr) {
        return strings::escapedForLog(text, maxLoggedErrorBytes);
    }
    // Boost's diagnostic text: the throw location, the dynamic type, std::exception::what of a foreign
    // exception, then one "[tag] = value" line per detail; a value's own line breaks stay in it, escaped.
    std::vector<std::string> parts;
    std::vector<bool> details;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        static const char typePrefix[] = "Dynamic exception type: ";
        static const char whatPrefix[] = "std::exception::what: ";
        if (line.find("): Throw in function ") != std::string::npos || startsWith(line, "Throw location unknown")) {
            continue;
        }
        const bool detail = startsWith(line, "[") && line.find("] = ") != std::string::npos;
        if (startsWith(line, typePrefix)) {
            line.erase(0, sizeof(typePrefix) - 1);
        } else if (startsWith(line, whatPrefix)) {
            line.erase(0, sizeof(whatPrefix) - 1);
        } else if (!detail && !parts.empty()) {
            parts.back() += "\n" + line;
            continue;
        }
        parts.push_back(line);
        details.push_back(detail);
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        // A detail's value may be a client's or a device's text: its first bytes only, as any such text.
        const std::size_t value = details[i] ? part.find("] = ") + 4 : 0;
        if (details[i] && part.size() - value > strings::maxLoggedTextBytes) {
            part = part.substr(0, value) + strings::cutForLog(part.substr(value)) + "...";
        }
        joined += (i == 0 ? "" : "; ") + part;
    }
    return strings::escapedForLog(joined, maxLoggedErrorBytes);
}

} // namespace exception
