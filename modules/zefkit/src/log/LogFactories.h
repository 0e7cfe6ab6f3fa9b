#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/log/utility/setup/from_settings.hpp>

namespace appkit::logger {

// Filters on the record's channel: existence, "=", "!=" (a record without a channel passes both),
// and the rate limits "delay_ms" and "delay_s" per channel name.
class ChannelFilterFactory : public boost::log::filter_factory<char>
{
public:
    explicit ChannelFilterFactory(std::string defaultChannel);
    ~ChannelFilterFactory() override;

    boost::log::filter on_exists_test(const boost::log::attribute_name& name) override;
    boost::log::filter on_equality_relation(const boost::log::attribute_name& name, const string_type& arg) override;
    boost::log::filter on_inequality_relation(const boost::log::attribute_name& name, const string_type& arg) override;
    boost::log::filter on_custom_relation(const boost::log::attribute_name& name,
                                          const string_type& rel,
                                          const string_type& arg) override;

private:
    std::string defaultChannel_;
};

// Sink destination "CustomSyslog": syslog over UDP (IPv4) with the system's severity mapping.
class CustomSyslogFactory : public boost::log::sink_factory<char>
{
public:
    ~CustomSyslogFactory() override;

    boost::shared_ptr<boost::log::sinks::sink> create_sink(const settings_section& settings) override;
};

// "TimeStamp" output, with an optional "format" argument in Boost.Log's date-time placeholders.
class TimeStampFormatterFactory : public boost::log::basic_formatter_factory<char, boost::posix_time::ptime>
{
public:
    ~TimeStampFormatterFactory() override;

    formatter_type create_formatter(const boost::log::attribute_name& name, const args_map& args) override;
};

// Adds the kit's sink, formatter and filter factories to Boost.Log's settings parser.
void registerFactories();

} // namespace appkit::logger
