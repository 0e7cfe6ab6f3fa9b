#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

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

// The lowest level that may reach a sink, as a number; read on every statement.
extern std::atomic<int> lowestEnabledSeverity;

inline bool mayBeAccepted(SeverityLevel level) noexcept
{
    return static_cast<int>(level) >= lowestEnabledSeverity.load(std::memory_order_relaxed);
}

// One statement's record of APPKIT_LOGGER (log/LoggerCore.h): opened at construction when the core's filters
// take it, with the line, file and function attached; its message written through stream(); handed to the core
// at destruction unless an exception left the statement. Boost.Log stays behind this class, so that the many
// files that only log do not parse its headers.
class Statement
{
public:
    Statement(SeverityLevel level, int line, const char* file, const char* function);
    ~Statement() noexcept(false);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const noexcept
    {
        return m_record != nullptr;
    }
    std::ostream& stream();

    struct Record;

private:
    std::unique_ptr<Record> m_record;
    int m_exceptions = 0;
};

} // namespace detail

} // namespace appkit::logger

// One record per statement: APPKIT_LOG(appkit::logger::SeverityLevel::INFO) << "text" << value;
// The message and the record values are evaluated only when some sink accepts the record, and below the
// lowest level any sink takes not even the record is opened. The level is evaluated once.
#define APPKIT_LOG(level)                                                                                    \
    if (const ::appkit::logger::SeverityLevel appkitLogLevel_ = (level);                                     \
        !::appkit::logger::detail::mayBeAccepted(appkitLogLevel_)) {                                         \
    } else if (::appkit::logger::detail::Statement appkitLogStatement_{appkitLogLevel_, __LINE__, __FILE__,  \
                                                                        __func__};                           \
               !appkitLogStatement_) {                                                                       \
    } else                                                                                                   \
        appkitLogStatement_.stream()
