#pragma once

#include <string>

#include <boost/log/utility/setup/settings.hpp>

namespace appkit::logger {

// Sets the process's logging up from Boost.Log settings and takes every sink down again at
// destruction. Created once at start-up, before the first record, and destroyed last.
class Log2
{
public:
    // Settings read from an ini file; every failure leaves as the exception that Boost.Log
    // or the kit's factories threw.
    explicit Log2(const std::string& settingsPath);
    explicit Log2(const boost::log::settings& settings);
    ~Log2();

    Log2(const Log2&) = delete;
    Log2& operator=(const Log2&) = delete;
};

} // namespace appkit::logger
