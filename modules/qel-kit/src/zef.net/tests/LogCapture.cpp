/*
 * Hooks a sink into Boost.Log that turns each record it receives into one line of text and hands
 * it to a process-wide store. The store keeps the line and then calls the listener, if one is set.
 * A scoped capture empties the store and removes the listener at both ends of its life, so that
 * nothing carries over between tests.
 */
#include "LogCapture.h"

#include "log/Logger.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <boost/make_shared.hpp>

namespace zef::net::test {

namespace {

// With synchronized feeding the frontend calls consume() for one record at a time.
class CaptureBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(const boost::log::record_view& record)
    {
        std::string line;
        // A record without a severity still gives a line, which then starts with the blank.
        if (const auto level = boost::log::extract<appkit::logger::SeverityLevel>("Severity", record))
            line = appkit::logger::toString(*level);
        line += ' ';
        if (const auto message = record[boost::log::expressions::smessage])
            line += *message;
        LogCapture::instance().add(line);
    }
};

} // namespace

LogCapture::LogCapture()
{
    // Runs once, from the static in instance(); the sink is not removed again.
    boost::log::core::get()->add_sink(
        boost::make_shared<boost::log::sinks::synchronous_sink<CaptureBackend>>());
}

LogCapture& LogCapture::instance()
{
    static LogCapture capture;
    return capture;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void LogCapture::setListener(std::function<void(const std::string&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void LogCapture::add(const std::string& line)
{
    // Copied under the lock and called outside it, so a listener may call lines() or setListener()
    // without locking the mutex twice.
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        listener = m_listener;
    }
    if (listener)
        listener(line);
}

ScopedLogCapture::ScopedLogCapture()
{
    LogCapture::instance().clear();
    LogCapture::instance().setListener({});
}

ScopedLogCapture::~ScopedLogCapture()
{
    LogCapture::instance().setListener({});
    LogCapture::instance().clear();
}

std::vector<std::string> ScopedLogCapture::lines() const
{
    return LogCapture::instance().lines();
}

} // namespace zef::net::test
