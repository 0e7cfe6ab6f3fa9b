#include "log/Logger.h"
#include "log/LoggerCore.h"

#include <algorithm>
#include <array>
#include <exception>
#include <istream>
#include <locale>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/log/attributes/attribute_value_impl.hpp>

namespace appkit::logger {

namespace {

// The one table both conversions are derived from.
constexpr std::array<std::pair<SeverityLevel, const char*>, 6> levelNames{{
    {SeverityLevel::TRACE, "TRACE"},
    {SeverityLevel::DEBUG, "DEBUG"},
    {SeverityLevel::INFO, "INFO"},
    {SeverityLevel::WARNING, "WARNING"},
    {SeverityLevel::ERROR, "ERROR"},
    {SeverityLevel::FATAL, "FATAL"},
}};

bool isBlank(char c)
{
    return std::isspace(c, std::locale());
}

} // namespace

std::string toString(SeverityLevel level)
{
    for (const auto& [value, name] : levelNames) {
        if (value == level)
            return name;
    }
    throw std::runtime_error("No conversion from SeverityLevel");
}

SeverityLevel toLevel(std::string text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), std::string::reverse_iterator(first), isBlank).base();
    const std::string trimmed(first, last);
    for (const auto& [value, name] : levelNames) {
        if (trimmed == name)
            return value;
    }
    throw std::runtime_error("No conversion to SeverityLevel");
}

std::ostream& operator<<(std::ostream& stream, SeverityLevel level)
{
    return stream << toString(level);
}

std::istream& operator>>(std::istream& stream, SeverityLevel& level)
{
    std::string word;
    stream >> word;
    level = toLevel(std::move(word));
    return stream;
}

namespace detail {

const boost::log::attribute_name& lineName()
{
    static const boost::log::attribute_name name("Line");
    return name;
}

const boost::log::attribute_name& fileName()
{
    static const boost::log::attribute_name name("File");
    return name;
}

const boost::log::attribute_name& functionName()
{
    static const boost::log::attribute_name name("Function");
    return name;
}

struct Statement::Record
{
    boost::log::record record;
    boost::log::record_ostream stream;
};

Statement::Statement(SeverityLevel level, int line, const char* file, const char* function)
    : m_exceptions(std::uncaught_exceptions())
{
    // The channel is the logger's from its making on: a record sets only its severity, which Boost.Log keeps per
    // thread, so that no statement writes what another thread's record reads.
    boost::log::record record = APPKIT_LOGGER::get().open_record(boost::log::keywords::severity = level);
    if (!record) {
        return;
    }
    auto& values = record.attribute_values();
    values.insert(lineName(), boost::log::attributes::make_attribute_value(line));
    values.insert(fileName(), boost::log::attributes::make_attribute_value(std::string(file)));
    values.insert(functionName(), boost::log::attributes::make_attribute_value(std::string(function)));
    m_record = std::make_unique<Record>();
    m_record->record = std::move(record);
    m_record->stream.attach_record(m_record->record);
}

Statement::~Statement() noexcept(false)
{
    if (!m_record) {
        return;
    }
    m_record->stream.flush();
    m_record->stream.detach_from_record();
    // A statement left by an exception writes nothing, as one whose message could not be made.
    if (std::uncaught_exceptions() == m_exceptions) {
        APPKIT_LOGGER::get().push_record(std::move(m_record->record));
    }
}

std::ostream& Statement::stream()
{
    return m_record->stream.stream();
}

// Constant-initialised, so a statement in any static initialiser already sees every level enabled.
std::atomic<int> lowestEnabledSeverity{static_cast<int>(SeverityLevel::TRACE)};

} // namespace detail

void updateSeverityThreshold()
{
    // Asks the core as a statement would, from the lowest level up: the filters decide on the record's
    // severity and channel, so the first level that gets a record is the lowest any sink can take.
    // A record opened here is dropped unwritten.
    int lowest = static_cast<int>(SeverityLevel::FATAL) + 1;
    for (const auto& [level, name] : levelNames) {
        const boost::log::record record = APPKIT_LOGGER::get().open_record(boost::log::keywords::severity = level);
        if (record) {
            lowest = static_cast<int>(level);
            break;
        }
    }
    detail::lowestEnabledSeverity.store(lowest, std::memory_order_relaxed);
}

void resetSeverityThreshold()
{
    detail::lowestEnabledSeverity.store(static_cast<int>(SeverityLevel::TRACE), std::memory_order_relaxed);
}

} // namespace appkit::logger

BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(APPKIT_LOGGER, appkit::logger::AppLogger,
                                  (boost::log::keywords::channel = std::string(appkit::logger::defaultChannel)))
