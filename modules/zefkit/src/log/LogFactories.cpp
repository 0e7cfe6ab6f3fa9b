/*
 * Turns names and operands found in log settings into filters, formatters and a syslog sink.
 * registerFactories hands factory objects to Boost.Log under fixed names; while settings are
 * parsed, the library calls them, and the function objects they return then run for the records. A
 * relation or delay operand that is not accepted therefore throws during set-up, not while
 * logging. The filters carry their own copies of names and operands; the only state they share is
 * the process-wide limiter behind the delay relations.
 */
#include "log/LogFactories.h"

#include <stdexcept>
#include <utility>

#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions/attr.hpp>
#include <boost/log/expressions/formatters/date_time.hpp>
#include <boost/log/expressions/formatters/stream.hpp>
#include <boost/log/expressions/predicates/has_attr.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/syslog_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>

#include "log/BurstControl.h"
#include "log/LogParams.h"
#include "log/Logger.h"
#include "log/LoggerCore.h"

namespace appkit::logger {

namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;

// A value of another type than std::string counts as no value.
logging::value_ref<std::string> channelOf(const logging::attribute_value_set& values, const logging::attribute_name& name)
{
    return values[name].extract<std::string>();
}

// Holds its operand by value because the filter lives on after the parser's strings are gone.
struct ChannelEquals
{
    logging::attribute_name name;
    std::string operand;

    bool operator()(const logging::attribute_value_set& values) const
    {
        const auto channel = channelOf(values, name);
        // The test for a missing value has to come first: get() may not be called on an empty
        // reference.
        return !channel || channel.get() == operand;
    }
};

struct ChannelDiffers
{
    logging::attribute_name name;
    std::string operand;

    bool operator()(const logging::attribute_value_set& values) const
    {
        const auto channel = channelOf(values, name);
        // For a record that has a channel this is the exact opposite of ChannelEquals: with
        // operand "net", channel "net" is refused here and "Net" passes, as case counts.
        return !channel || channel.get() != operand;
    }
};

struct ChannelDelay
{
    logging::attribute_name name;
    std::chrono::nanoseconds delay;
    std::string defaultChannel;

    bool operator()(const logging::attribute_value_set& values) const
    {
        // Fetched before the channel is looked at, so even a record that is exempt below creates
        // the limiter. The first delay filter to run sets the delay for all: if one with 500 ms
        // runs before one with 2 s, both limit at 500 ms.
        BurstControl& control = burstControl(delay);
        const auto channel = channelOf(values, name);
        // Records without a channel or on the default one return before verify, so they are not
        // limited and take up no key.
        if (!channel || channel.get() == defaultChannel)
            return true;
        return control.verify(channel.get());
    }
};

} // namespace

ChannelFilterFactory::ChannelFilterFactory(std::string defaultChannel)
    : defaultChannel_(std::move(defaultChannel))
{
}

ChannelFilterFactory::~ChannelFilterFactory() = default;

logging::filter ChannelFilterFactory::on_exists_test(const logging::attribute_name& name)
{
    // Requires a value of type std::string, in line with channelOf. Unlike the relations, this
    // test refuses a record without a channel.
    return logging::filter(expr::has_attr<std::string>(name));
}

logging::filter ChannelFilterFactory::on_equality_relation(const logging::attribute_name& name, const string_type& arg)
{
    return logging::filter(ChannelEquals{name, arg});
}

logging::filter ChannelFilterFactory::on_inequality_relation(const logging::attribute_name& name, const string_type& arg)
{
    return logging::filter(ChannelDiffers{name, arg});
}

logging::filter ChannelFilterFactory::on_custom_relation(const logging::attribute_name& name,
                                                         const string_type& rel,
                                                         const string_type& arg)
{
    if (rel != "delay_ms" && rel != "delay_s")
        throw std::runtime_error("Unsupported filter relation: " + rel);
    // The operand is converted once, here, so a malformed number ends the parsing with an
    // exception instead of reaching the logging calls.
    return logging::filter(ChannelDelay{name, delayFromOperand(rel, arg), defaultChannel_});
}

CustomSyslogFactory::~CustomSyslogFactory() = default;

boost::shared_ptr<sinks::sink> CustomSyslogFactory::create_sink(const settings_section& settings)
{
    using SyslogSink = sinks::synchronous_sink<sinks::syslog_backend>;
    // The UDP implementation is chosen explicitly because the target address set below has an
    // effect only with it.
    auto backend = boost::make_shared<sinks::syslog_backend>(logging::keywords::facility = sinks::syslog::user,
                                                             logging::keywords::use_impl = sinks::syslog::udp_socket_based,
                                                             logging::keywords::ip_version = sinks::v4,
                                                             logging::keywords::ident = std::string());
    auto sink = boost::make_shared<SyslogSink>(backend);

    // Each setting is optional: without a filter the sink takes every record that reaches it.
    // Parsing the filter here relies on the filter factories being registered already.
    if (const auto filter = settings["Filter"].get())
        sink->set_filter(logging::parse_filter(*filter));
    if (const auto format = settings["Format"].get())
        sink->set_formatter(logging::parse_formatter(*format));
    // The setting gives the host only, the port is fixed here. Without it the backend keeps its
    // default target.
    if (const auto address = settings["TargetAddress"].get())
        sink->locked_backend()->set_target_address(*address, 514);

    // Looks the level up in the record's "Severity" attribute; a record without one is sent as
    // info.
    sinks::syslog::custom_severity_mapping<SeverityLevel> mapping("Severity");
    mapping[SeverityLevel::TRACE] = sinks::syslog::info;
    mapping[SeverityLevel::DEBUG] = sinks::syslog::debug;
    mapping[SeverityLevel::INFO] = sinks::syslog::info;
    mapping[SeverityLevel::WARNING] = sinks::syslog::warning;
    mapping[SeverityLevel::ERROR] = sinks::syslog::error;
    mapping[SeverityLevel::FATAL] = sinks::syslog::critical;
    sink->locked_backend()->set_severity_mapper(mapping);

    return sink;
}

TimeStampFormatterFactory::~TimeStampFormatterFactory() = default;

TimeStampFormatterFactory::formatter_type TimeStampFormatterFactory::create_formatter(const logging::attribute_name& name,
                                                                                      const args_map& args)
{
    const auto format = args.find("format");
    // Without a "format" argument the time is written by ptime's own stream output.
    if (format != args.end())
        return formatter_type(expr::stream << expr::format_date_time<boost::posix_time::ptime>(name, format->second));
    return formatter_type(expr::stream << expr::attr<boost::posix_time::ptime>(name));
}

// Has to run before any settings are parsed, since the parser finds factories by name at that
// moment; both Log2 constructors call it first.
void registerFactories()
{
    logging::register_sink_factory("CustomSyslog", boost::make_shared<CustomSyslogFactory>());
    logging::register_formatter_factory("TimeStamp", boost::make_shared<TimeStampFormatterFactory>());
    logging::register_formatter_factory("Params", boost::make_shared<logging::basic_formatter_factory<char, LogParams>>());
    // The operand is read with SeverityLevel's stream input and the formatter below writes with
    // its stream output, so those operators decide the level names that settings and log lines
    // use.
    logging::register_filter_factory("Severity", boost::make_shared<logging::basic_filter_factory<char, SeverityLevel>>());
    logging::register_formatter_factory("Severity",
                                        boost::make_shared<logging::basic_formatter_factory<char, SeverityLevel>>());
    logging::register_filter_factory("Channel", boost::make_shared<ChannelFilterFactory>(defaultChannel));
}

} // namespace appkit::logger
