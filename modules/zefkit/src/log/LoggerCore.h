#pragma once

// The Boost.Log side of the process-wide logger, for the code that sets the log up or opens records of its
// own; code that only logs includes log/Logger.h.

#include "log/Logger.h"

#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

namespace appkit::logger {

// The process-wide logger type: severity and channel, safe to use from any thread. Its channel is "__default" from
// its making and never set again: setting it replaces a value that other threads' records are reading.
using AppLogger = boost::log::sources::severity_channel_logger_mt<SeverityLevel, std::string>;

namespace detail {

// Names of the values every statement attaches, looked up once instead of per record.
const boost::log::attribute_name& lineName();
const boost::log::attribute_name& fileName();
const boost::log::attribute_name& functionName();

} // namespace detail

} // namespace appkit::logger

BOOST_LOG_GLOBAL_LOGGER(APPKIT_LOGGER, appkit::logger::AppLogger)
