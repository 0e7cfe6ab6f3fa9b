#pragma once

#include "log/Logger.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/log/detail/config.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Declared only: the sinks' headers are for the few tests that make a sink (log/LoggerCore.h and
// boost/log/sinks/basic_sink_frontend.hpp), not for every test that reads what was logged.
namespace boost {
BOOST_LOG_OPEN_NAMESPACE
namespace sinks {
class sink;
template <typename CharT>
class basic_formatting_sink_frontend;
} // namespace sinks
BOOST_LOG_CLOSE_NAMESPACE
} // namespace boost

namespace testsupport {

// What one record brought to a capture sink.
struct LogRecord
{
    // The record as the sink's formatter wrote it; the message when the sink has no formatter.
    std::string text;
    std::string message;
    std::optional<appkit::logger::SeverityLevel> severity;
    std::optional<std::string> channel;
    std::optional<int> line;
    std::optional<std::string> file;
    std::optional<std::string> function;
    std::optional<unsigned int> lineId;
    std::optional<boost::posix_time::ptime> timeStamp;
    std::optional<long> processId;
    std::optional<std::string> threadId;
    std::optional<std::string> appName;
};

// "<LEVEL> <message>": how expectations and failure messages show a record.
std::string toLine(const LogRecord& record);

// Keeps every record that reaches its sinks, in order, from any thread. Unless told otherwise it adds one
// sink without filter or formatter to the logging core and removes it again when destroyed.
class LogCapture
{
public:
    enum class Attach
    {
        ToCore,
        Nothing,
    };

    explicit LogCapture(Attach attach = Attach::ToCore);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A further sink that feeds this capture, not added to the core: for a sink factory of the log
    // settings, which sets its filter and formatter.
    boost::shared_ptr<boost::log::sinks::basic_formatting_sink_frontend<char>> makeSink() const;

    std::vector<LogRecord> records() const;
    // The messages of one severity, in order.
    std::vector<std::string> messages(appkit::logger::SeverityLevel severity) const;
    // Every record as its line, in order.
    std::vector<std::string> lines() const;
    // Whether a record of the severity has exactly this message.
    bool contains(appkit::logger::SeverityLevel severity, const std::string& message) const;
    // The records of the severity whose message contains the text.
    int count(appkit::logger::SeverityLevel severity, const std::string& text) const;
    // Every line followed by a line break, for failure messages.
    std::string dump() const;
    // The lines of the records an operator's log must not hold: a message that spans lines, or one at INFO or
    // above that holds a source file path (a throw location; DEBUG and TRACE may show where they come from).
    std::vector<std::string> unfitRecords() const;
    void clear();
    // Hears every record right after it is kept, on the thread that logged it; an empty function stops it.
    void setListener(std::function<void(const LogRecord&)> listener);

    struct Store;

private:
    std::shared_ptr<Store> m_store;
    boost::shared_ptr<boost::log::sinks::sink> m_coreSink;
};

} // namespace testsupport
