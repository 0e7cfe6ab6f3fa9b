/*
 * Holds strings in their given order and streams them one by one, building no joined string.
 */
#include "log/LogParams.h"

#include <ostream>
#include <utility>

namespace appkit::logger {

LogParams::LogParams(std::vector<std::string> values)
    : values_(std::move(values))
{
}

// Elements of an initializer list are const, so they are copied here.
LogParams::LogParams(std::initializer_list<std::string> values)
    : values_(values)
{
}

const std::vector<std::string>& LogParams::values() const
{
    return values_;
}

std::ostream& operator<<(std::ostream& stream, const LogParams& params)
{
    // Empty before the first value only: "a", "b" gives "a, b", and no values write nothing.
    const char* separator = "";
    for (const auto& value : params.values()) {
        stream << separator << value;
        separator = ", ";
    }
    return stream;
}

} // namespace appkit::logger
