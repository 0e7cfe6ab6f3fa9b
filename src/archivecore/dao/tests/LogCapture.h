#pragma once

#include "log/Logger.h"

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace qel::archive::dao::tests {

struct LogRecord
{
    appkit::logger::SeverityLevel severity;
    std::string message;
};

// Collects every record written while it lives (all severities).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogRecord> records() const;
    // The messages of the given severity, in order.
    std::vector<std::string> messages(appkit::logger::SeverityLevel severity) const;
    bool contains(appkit::logger::SeverityLevel severity, const std::string& message) const;

    struct Store
    {
        mutable std::mutex mutex;
        std::vector<LogRecord> records;
    };

private:
    boost::shared_ptr<Store> store;
    boost::shared_ptr<void> sink;
};

} // namespace qel::archive::dao::tests
