#pragma once

#include <atomic>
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

// Statements below the lowest severity that the core's and the sinks' filters let through open no record:
// opening one takes the logger's lock and runs every filter, too much for the TRACE records of each bound
// value. The filters are taken to decide on a record's severity and channel, as the settings' filters do.
// Log2 works the level out after applying its settings and lets every level through again when it goes;
// before any Log2 every level goes to Boost.Log. Code that adds a sink or changes a filter on the core by
// hand while a Log2 exists calls updateSeverityThreshold() afterwards.
void updateSeverityThreshold();
// Lets every statement open its record again, whatever the filters say.
void resetSeverityThreshold();

namespace detail {

// Names of the values every statement attaches, looked up once instead of per record.
const boost::log::attribute_name& lineName();
const boost::log::attribute_name& fileName();
const boost::log::attribute_name& functionName();

// The lowest level that may reach a sink, as a number; read on every statement.
extern std::atomic<int> lowestEnabledSeverity;

inline bool mayBeAccepted(SeverityLevel level) noexcept
{
    return static_cast<int>(level) >= lowestEnabledSeverity.load(std::memory_order_relaxed);
}

} // namespace detail

} // namespace appkit::logger

BOOST_LOG_GLOBAL_LOGGER(APPKIT_LOGGER, appkit::logger::AppLogger)

// One record per statement: APPKIT_LOG(appkit::logger::SeverityLevel::INFO) << "text" << value;
// The message and the record values are evaluated only when some sink accepts the record, and below the
// lowest level any sink takes not even the record is opened. The level is evaluated once.
#define APPKIT_LOG(level)                                                                                    \
    if (const ::appkit::logger::SeverityLevel appkitLogLevel_ = (level);                                     \
        !::appkit::logger::detail::mayBeAccepted(appkitLogLevel_)) {                                         \
    } else                                                                                                   \
        BOOST_LOG_CHANNEL_SEV(::APPKIT_LOGGER::get(), ::appkit::logger::defaultChannel, appkitLogLevel_)     \
            << ::boost::log::add_value(::appkit::logger::detail::lineName(), static_cast<int>(__LINE__))     \
            << ::boost::log::add_value(::appkit::logger::detail::fileName(), ::std::string(__FILE__))        \
            << ::boost::log::add_value(::appkit::logger::detail::functionName(), ::std::string(__func__))
