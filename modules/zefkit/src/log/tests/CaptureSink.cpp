/*
 * Lets log settings route records into memory. A factory registered under "Capture" makes its
 * sinks from one function-local LogCapture, and the free functions read or empty that same object.
 * Registration has to come before any settings that name the destination are applied.
 */
#include "CaptureSink.h"

#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/log/utility/setup/from_settings.hpp>
#include <boost/make_shared.hpp>

namespace appkit::logger::test {

namespace {

namespace logging = boost::log;

testsupport::LogCapture& capture()
{
    static testsupport::LogCapture captured(testsupport::LogCapture::Attach::Nothing);
    return captured;
}

class CaptureSinkFactory : public logging::sink_factory<char>
{
public:
    boost::shared_ptr<logging::sinks::sink> create_sink(const settings_section& settings) override
    {
        auto sink = capture().makeSink();
        // An absent key leaves the sink without a filter of its own, so it takes whatever the core
        // lets through.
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

std::vector<testsupport::LogRecord> capturedRecords()
{
    return capture().records();
}

void clearCapturedRecords()
{
    capture().clear();
}

} // namespace appkit::logger::test
