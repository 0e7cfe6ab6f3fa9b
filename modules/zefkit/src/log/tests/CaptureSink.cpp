#include "CaptureSink.h"

#include <mutex>
#include <sstream>

#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/log/utility/setup/from_settings.hpp>
#include <boost/make_shared.hpp>

namespace appkit::logger::test {

namespace {

namespace logging = boost::log;

std::mutex capturedMutex;
std::vector<CapturedRecord> captured;

template<typename T>
std::optional<T> valueOf(const logging::attribute_value_set& values, const char* name)
{
    const auto value = values[name].extract<T>();
    if (!value)
        return std::nullopt;
    return value.get();
}

class CaptureBackend : public logging::sinks::basic_formatted_sink_backend<char, logging::sinks::synchronized_feeding>
{
public:
    explicit CaptureBackend(std::string name)
        : name_(std::move(name))
    {
    }

    void consume(const logging::record_view& record, const string_type& text)
    {
        const auto& values = record.attribute_values();
        CapturedRecord entry;
        entry.sink = name_;
        entry.text = text;
        entry.severity = valueOf<SeverityLevel>(values, "Severity");
        entry.channel = valueOf<std::string>(values, "Channel");
        entry.line = valueOf<int>(values, "Line");
        entry.file = valueOf<std::string>(values, "File");
        entry.function = valueOf<std::string>(values, "Function");
        entry.lineId = valueOf<unsigned int>(values, "LineID");
        entry.timeStamp = valueOf<boost::posix_time::ptime>(values, "TimeStamp");
        if (const auto pid = valueOf<logging::attributes::current_process_id::value_type>(values, "ProcessID"))
            entry.processId = static_cast<long>(pid->native_id());
        if (const auto tid = valueOf<logging::attributes::current_thread_id::value_type>(values, "ThreadID")) {
            std::ostringstream stream;
            stream << *tid;
            entry.threadId = stream.str();
        }
        entry.appName = valueOf<std::string>(values, "AppName");

        std::lock_guard<std::mutex> lock(capturedMutex);
        captured.push_back(std::move(entry));
    }

private:
    std::string name_;
};

class CaptureSinkFactory : public logging::sink_factory<char>
{
public:
    boost::shared_ptr<logging::sinks::sink> create_sink(const settings_section& settings) override
    {
        const auto name = settings["Name"].get();
        auto sink = boost::make_shared<logging::sinks::synchronous_sink<CaptureBackend>>(
            boost::make_shared<CaptureBackend>(name ? *name : std::string()));
        if (const auto filter = settings["Filter"].get())
            sink->set_filter(logging::parse_filter(*filter));
        if (const auto format = settings["Format"].get())
            sink->set_formatter(logging::parse_formatter(*format));
        return sink;
    }
};

} // namespace

void registerCaptureSink()
{
    logging::register_sink_factory("Capture", boost::make_shared<CaptureSinkFactory>());
}

std::vector<CapturedRecord> capturedRecords()
{
    std::lock_guard<std::mutex> lock(capturedMutex);
    return captured;
}

void clearCapturedRecords()
{
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.clear();
}

} // namespace appkit::logger::test
