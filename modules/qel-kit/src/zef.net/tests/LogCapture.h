#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zef::net::test {

// Collects every log record as "<LEVEL> <message>" from a sink added once per process.
class LogCapture
{
public:
    static LogCapture& instance();

    void clear();
    std::vector<std::string> lines() const;
    // Called synchronously on the logging thread, after the line is stored.
    void setListener(std::function<void(const std::string&)> listener);

    void add(const std::string& line);

private:
    LogCapture();

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::function<void(const std::string&)> m_listener;
};

// Clears the capture and drops its listener for the life of a test.
class ScopedLogCapture
{
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    std::vector<std::string> lines() const;
};

} // namespace zef::net::test
