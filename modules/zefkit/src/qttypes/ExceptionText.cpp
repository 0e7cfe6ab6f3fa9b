#include "qttypes/ExceptionText.h"

#include "qttypes/Strings.h"

#include <boost/exception/exception.hpp>

#include <sstream>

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
    std::string joined;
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
        } else if (!detail && !joined.empty()) {
            joined += "\n" + line;
            continue;
        }
        joined += (joined.empty() ? "" : "; ") + line;
    }
    return strings::escapedForLog(joined, maxLoggedErrorBytes);
}

} // namespace exception
