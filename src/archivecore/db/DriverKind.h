#pragma once

#include <optional>
#include <string>

namespace qel::archive {

// The archive database's driver. The texts also name the per-driver folders of the update scripts.
class DriverKind
{
public:
    enum Enum
    {
        Postgres = 0,
        Sqlite = 1
    };

    DriverKind() = delete;

    // "postgres" or "sqlite"; the empty text, with an ERROR record, for any other value.
    static std::string toString(Enum value);
    // Exact and case-sensitive. Any other text is logged at ERROR and throws std::invalid_argument, so
    // that a misspelt driver fails the settings instead of silently choosing a driver.
    static Enum fromString(const std::string& text);
    // The same look-up without a record: nothing for any other text.
    static std::optional<Enum> find(const std::string& text);
};

} // namespace qel::archive
