#include "testsupport/LogCapture.h"

#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

namespace testsupport {

namespace logging = boost::log;
using appkit::logger::SeverityLevel;

struct LogCapture::Store
{
    void add(LogRecord record)
    {
        std::function<void(const LogRecord&)> heard;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            records.push_back(record);
            heard = listener;
        }
        if (heard) {
            heard(record);
        }
    }

    mutable std::mutex mutex;
    std::vector<LogRecord> records;
    std::function<void(const LogRecord&)> listener;
};

namespace {

template <typename T>
std::optional<T> valueOf(const logging::attribute_value_set& values, const char* name)
{
    const auto value = values[name].extract<T>();
    if (!value) {
        return std::nullopt;
    }
    return value.get();
}

class CaptureBackend
    : public logging::sinks::basic_formatted_sink_backend<char, logging::sinks::synchronized_feeding>
{
public:
    explicit CaptureBackend(std::shared_ptr<LogCapture::Store> store)
        : store(std::move(store))
    {
    }

    void consume(const logging::record_view& record, const string_type& text)
    {
        const auto& values = record.attribute_values();
        LogRecord entry;
        entry.text = text;
        if (const auto message = record[logging::expressions::smessage]) {
            entry.message = message.get();
        }
        entry.severity = valueOf<SeverityLevel>(values, "Severity");
        entry.channel = valueOf<std::string>(values, "Channel");
        entry.line = valueOf<int>(values, "Line");
        entry.file = valueOf<std::string>(values, "File");
        entry.function = valueOf<std::string>(values, "Function");
        entry.lineId = valueOf<unsigned int>(values, "LineID");
        entry.timeStamp = valueOf<boost::posix_time::ptime>(values, "TimeStamp");
        if (const auto pid = valueOf<logging::attributes::current_process_id::value_type>(values, "ProcessID")) {
            entry.processId = static_cast<long>(pid->native_id());
        }
        if (const auto tid = valueOf<logging::attributes::current_thread_id::value_type>(values, "ThreadID")) {
            std::ostringstream stream;
            stream << *tid;
            entry.threadId = stream.str();
        }
        entry.appName = valueOf<std::string>(values, "AppName");
        if (store) {
            store->add(std::move(entry));
        }
    }

    // The capture has ended: what still comes is kept nowhere.
    void release()
    {
        store.reset();
    }

private:
    std::shared_ptr<LogCapture::Store> store;
};

using CaptureSink = logging::sinks::synchronous_sink<CaptureBackend>;

// The sinks of ended captures, kept until the process ends. A record that another thread opened while a sink was in
// the core holds that sink until the record ends, and lets go of it inside Boost.Log's own code: were the capture's
// end the sink's, the sink's storage could end there, after the capture had destroyed the sink, ordered only by a
// count that ThreadSanitizer does not see. A kept sink holds none of its capture's records.
struct EndedSinks
{
    std::mutex mutex;
    std::vector<boost::shared_ptr<logging::sinks::sink>> sinks;
};

EndedSinks& endedSinks()
{
    static EndedSinks ended;
    return ended;
}

} // namespace

std::string toLine(const LogRecord& record)
{
    return (record.severity ? appkit::logger::toString(*record.severity) : std::string()) + " " + record.message;
}

LogCapture::LogCapture(Attach attach)
    : m_store(std::make_shared<Store>())
{
    if (attach == Attach::ToCore) {
        m_coreSink = makeSink();
        logging::core::get()->add_sink(m_coreSink);
    }
}

LogCapture::~LogCapture()
{
    if (m_coreSink) {
        logging::core::get()->remove_sink(m_coreSink);
        // A record that another thread is giving the sink is written under the sink's lock: it is in the store
        // before this, or kept nowhere.
        boost::static_pointer_cast<CaptureSink>(m_coreSink)->locked_backend()->release();
        EndedSinks& ended = endedSinks();
        const std::lock_guard<std::mutex> guard(ended.mutex);
        ended.sinks.push_back(std::move(m_coreSink));
    }
}

boost::shared_ptr<logging::sinks::basic_formatting_sink_frontend<char>> LogCapture::makeSink() const
{
    return boost::make_shared<CaptureSink>(boost::make_shared<CaptureBackend>(m_store));
}

std::vector<LogRecord> LogCapture::records() const
{
    const std::lock_guard<std::mutex> guard(m_store->mutex);
    return m_store->records;
}

std::vector<std::string> LogCapture::messages(SeverityLevel severity) const
{
    std::vector<std::string> found;
    for (const auto& record : records()) {
        if (record.severity == severity) {
            found.push_back(record.message);
        }
    }
    return found;
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> found;
    for (const auto& record : records()) {
        found.push_back(toLine(record));
    }
    return found;
}

bool LogCapture::contains(SeverityLevel severity, const std::string& message) const
{
    for (const auto& record : records()) {
        if (record.severity == severity && record.message == message) {
            return true;
        }
    }
    return false;
}

int LogCapture::count(SeverityLevel severity, const std::string& text) const
{
    int found = 0;
    for (const auto& record : records()) {
        if (record.severity == severity && record.message.find(text) != std::string::npos) {
            ++found;
        }
    }
    return found;
}

std::string LogCapture::dump() const
{
    std::string text;
    for (const auto& line : lines()) {
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> LogCapture::unfitRecords() const
{
    // A throw location reads "<path>.cpp(<line>): Throw in function ..."; the tree's own path shows any other.
    static const std::regex sourceFile(R"(\.(cpp|cc|hpp|h)(\(\d+\)|:\d+))");
    std::vector<std::string> unfit;
    for (const auto& record : records()) {
        const std::string& message = record.message;
        const bool operators = record.severity && *record.severity >= SeverityLevel::INFO;
        if (message.find_first_of("\r\n") != std::string::npos
            || (operators
                && (std::regex_search(message, sourceFile) || message.find(QEL_TEST_SOURCE_ROOT) != std::string::npos
                    || message.find("Throw in function") != std::string::npos))) {
            unfit.push_back(toLine(record));
        }
    }
    return unfit;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> guard(m_store->mutex);
    m_store->records.clear();
}

void LogCapture::setListener(std::function<void(const LogRecord&)> listener)
{
    const std::lock_guard<std::mutex> guard(m_store->mutex);
    m_store->listener = std::move(listener);
}

} // namespace testsupport
