#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

namespace appkit::logger {

// A list of strings for the log, written as its elements joined by ", ".
class LogParams
{
public:
    LogParams() = default;
    explicit LogParams(std::vector<std::string> values);
    LogParams(std::initializer_list<std::string> values);

    const std::vector<std::string>& values() const;

private:
    std::vector<std::string> values_;
};

std::ostream& operator<<(std::ostream& stream, const LogParams& params);

} // namespace appkit::logger
