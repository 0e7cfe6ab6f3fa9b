/*
 * Collects Boost.Log records in memory so that a test can query what was logged during the
 * object's life. The constructor adds a sink to the process-wide logging core and the destructor
 * removes it; in between, the core feeds records to Backend, which stores level and text under a
 * mutex. The query methods work on a copy of that list.
 */
#include "core/db/qtbase/tests/LogCapture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>

namespace qel::db::testing {

using appkit::logger::SeverityLevel;

class LogCapture::Backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(const boost::log::record_view& record)
    {
        Record captured{SeverityLevel::TRACE, {}};
        // A record without a Severity of this type keeps the TRACE set above.
        if (auto level = boost::log::extract<SeverityLevel>("Severity", record)) {
            captured.level = *level;
        }
        if (auto message = record[boost::log::expressions::smessage]) {
            captured.message = *message;
        }
        // The frontend already serialises consume(); this mutex is for the readers, which call
        // past the frontend.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(captured));
    }

    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

struct LogCapture::Sink : boost::log::sinks::synchronous_sink<LogCapture::Backend>
{
    using boost::log::sinks::synchronous_sink<LogCapture::Backend>::synchronous_sink;
};

LogCapture::LogCapture()
    : m_backend(boost::make_shared<Backend>())
    , m_sink(boost::make_shared<Sink>(m_backend))
{
    boost::log::core::get()->add_sink(m_sink);
}

LogCapture::~LogCapture()
{
    // The core shares ownership of the sink and would go on feeding it without this.
    boost::log::core::get()->remove_sink(m_sink);
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    return m_backend->records();
}

std::vector<std::string> LogCapture::messages(SeverityLevel level) const
{
    std::vector<std::string> result;
    for (const auto& record : records()) {
        if (record.level == level) {
            result.push_back(record.message);
        }
    }
    return result;
}

int LogCapture::count(SeverityLevel level, const std::string& text) const
{
    int result = 0;
    for (const auto& record : records()) {
        // Counts records, not occurrences: a message "a a" adds 1 for the text "a", and an empty
        // text matches each record of the level.
        if (record.level == level && record.message.find(text) != std::string::npos) {
            ++result;
        }
    }
    return result;
}

std::string LogCapture::dump() const
{
    std::string text;
    for (const auto& record : records()) {
        text += appkit::logger::toString(record.level) + " " + record.message + "\n";
    }
    return text;
}

void LogCapture::clear()
{
    m_backend->clear();
}

} // namespace qel::db::testing
