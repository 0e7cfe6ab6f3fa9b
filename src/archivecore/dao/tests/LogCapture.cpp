/*
 * Captures Boost.Log records in memory so that a test can assert on them. The constructor
 * registers a synchronous sink with the process-wide logging core and the destructor removes it.
 * The sink's backend appends each record to a Store that it shares with the LogCapture, and the
 * query methods read that Store under its mutex.
 */
#include "LogCapture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace qel::archive::dao::tests {

namespace {

class CaptureBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    explicit CaptureBackend(boost::shared_ptr<LogCapture::Store> store)
        : store(std::move(store))
    {
    }

    void consume(const boost::log::record_view& record)
    {
        // These defaults stand when an attribute is absent: a record without a severity is kept as
        // TRACE, one without a string message with empty text.
        LogRecord entry{appkit::logger::SeverityLevel::TRACE, {}};
        if (const auto severity = boost::log::extract<appkit::logger::SeverityLevel>("Severity", record)) {
            entry.severity = *severity;
        }
        if (const auto message = boost::log::extract<std::string>("Message", record)) {
            entry.message = *message;
        }
        const std::lock_guard<std::mutex> guard(store->mutex);
        store->records.push_back(std::move(entry));
    }

private:
    boost::shared_ptr<LogCapture::Store> store;
};

using CaptureSink = boost::log::sinks::synchronous_sink<CaptureBackend>;

} // namespace

LogCapture::LogCapture()
    : store(boost::make_shared<Store>())
{
    auto captureSink = boost::make_shared<CaptureSink>(boost::make_shared<CaptureBackend>(store));
    boost::log::core::get()->add_sink(captureSink);
    // Kept as a pointer to void, so the destructor has to cast back to exactly CaptureSink.
    sink = captureSink;
}

LogCapture::~LogCapture()
{
    boost::log::core::get()->remove_sink(boost::static_pointer_cast<CaptureSink>(sink));
}

std::vector<LogRecord> LogCapture::records() const
{
    const std::lock_guard<std::mutex> guard(store->mutex);
    return store->records;
}

std::vector<std::string> LogCapture::messages(appkit::logger::SeverityLevel severity) const
{
    std::vector<std::string> found;
    // Walks a copy, so the mutex is not held here and later records are not seen.
    for (const auto& record : records()) {
        if (record.severity == severity) {
            found.push_back(record.message);
        }
    }
    return found;
}

bool LogCapture::contains(appkit::logger::SeverityLevel severity, const std::string& message) const
{
    for (const auto& text : messages(severity)) {
        // The whole text has to match, not a part of it.
        if (text == message) {
            return true;
        }
    }
    return false;
}

} // namespace qel::archive::dao::tests
