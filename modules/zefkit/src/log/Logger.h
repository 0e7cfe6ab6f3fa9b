#pragma once

#include <iosfwd>
#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

// A QString in a message is written as its UTF-8 bytes.
#include "qttypes/Strings.h"

namespace appkit::logger {

// Scoped so that the short names (DEBUG, ERROR, ...) never clash with macros of other libraries.
enum class SeverityLevel : int
{
    TRACE = 0,
    DEBUG = 1,
    INFO = 2,
    WARNING = 3,
    ERROR = 4,
    FATAL = 5
};

// Name of a level; throws std::runtime_error "No conversion from SeverityLevel" for a value without a name.
std::string toString(SeverityLevel level);

// Level of a name (surrounding white space ignored, case-sensitive);
// throws std::runtime_error "No conversion to SeverityLevel" for any other text.
SeverityLevel toLevel(std::string text);

std::ostream& operator<<(std::ostream& stream, SeverityLevel level);
std::istream& operator>>(std::istream& stream, SeverityLevel& level);

// The process-wide logger type: severity and channel, safe to use from any thread.
using AppLogger = boost::log::sources::severity_channel_logger_mt<SeverityLevel, std::string>;

// Channel of every record the system writes.
inline constexpr const char* defaultChannel = "__default";

namespace detail {

// Names of the values every statement attaches, looked up once instead of per record.
const boost::log::attribute_name& lineName();
const boost::log::attribute_name& fileName();
const boost::log::attribute_name& functionName();

} // namespace detail

} // namespace appkit::logger

BOOST_LOG_GLOBAL_LOGGER(APPKIT_LOGGER, appkit::logger::AppLogger)

// One record per statement: APPKIT_LOG(appkit::logger::SeverityLevel::INFO) << "text" << value;
// The message and the record values are evaluated only when some sink accepts the record.
#define APPKIT_LOG(level)                                                                  \
    BOOST_LOG_CHANNEL_SEV(::APPKIT_LOGGER::get(), ::appkit::logger::defaultChannel, (level)) \
        << ::boost::log::add_value(::appkit::logger::detail::lineName(), static_cast<int>(__LINE__)) \
        << ::boost::log::add_value(::appkit::logger::detail::fileName(), ::std::string(__FILE__))   \
        << ::boost::log::add_value(::appkit::logger::detail::functionName(), ::std::string(__func__))
