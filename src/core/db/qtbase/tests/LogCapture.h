#pragma once

#include "log/Logger.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace qel::db::testing {

// Collects every log record (all severities) while it lives.
class LogCapture
{
public:
    struct Record
    {
        appkit::logger::SeverityLevel level;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    // Messages of one severity, in order.
    std::vector<std::string> messages(appkit::logger::SeverityLevel level) const;
    // Records of the severity whose message contains the text.
    int count(appkit::logger::SeverityLevel level, const std::string& text) const;
    void clear();
    // Every record, one a line, for failure messages.
    std::string dump() const;

private:
    class Backend;
    struct Sink;
    boost::shared_ptr<Backend> m_backend;
    boost::shared_ptr<Sink> m_sink;
};

} // namespace qel::db::testing
