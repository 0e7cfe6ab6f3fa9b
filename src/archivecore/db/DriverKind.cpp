/*
 * Translates between the driver enum and its text, with one table serving both directions. find is
 * the silent look-up; fromString builds on it and adds the log record and the exception.
 */
#include "archivecore/db/DriverKind.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <stdexcept>
#include <utility>

using appkit::logger::SeverityLevel;

namespace qel::archive {

namespace {

// The look-ups stop at the first match, so each driver and each text may stand here only once. A
// driver without a row makes toString log an error and return the empty text.
const std::pair<DriverKind::Enum, const char*> driverTexts[] = {
    {DriverKind::Postgres, "postgres"},
    {DriverKind::Sqlite, "sqlite"},
};

} // namespace

std::string DriverKind::toString(Enum value)
{
    for (const auto& [driver, text] : driverTexts) {
        if (driver == value) {
            return text;
        }
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "Can't convert to string DriverKind::Enum (" << static_cast<int>(value)
                                     << ")";
    return {};
}

std::optional<DriverKind::Enum> DriverKind::find(const std::string& text)
{
    for (const auto& [driver, driverText] : driverTexts) {
        if (text == driverText) {
            return driver;
        }
    }
    return std::nullopt;
}

DriverKind::Enum DriverKind::fromString(const std::string& text)
{
    // Tests whether a driver was found, not its value: Postgres is 0 and still counts as found.
    if (const std::optional<Enum> driver = find(text)) {
        return *driver;
    }
    // The text comes from the settings file: escaped, so that it stays one line in the log.
    const std::string message = "Can't convert string '" + strings::escapedForLog(text) + "' to DriverKind::Enum";
    APPKIT_LOG(SeverityLevel::ERROR) << message;
    throw std::invalid_argument(message);
}

} // namespace qel::archive
