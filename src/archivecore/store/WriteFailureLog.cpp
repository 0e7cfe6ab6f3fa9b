#include "archivecore/store/WriteFailureLog.h"

#include "log/Logger.h"

#include <atomic>
#include <utility>

namespace qel::archive::store {

using appkit::logger::SeverityLevel;

namespace {

std::atomic<long long>& reportIntervalMs()
{
    static std::atomic<long long> value{
        std::chrono::duration_cast<std::chrono::milliseconds>(WriteFailureLog::reportInterval).count()};
    return value;
}

std::string reasonText(const std::string& reason)
{
    return reason.empty() ? std::string("no reason given") : reason;
}

} // namespace

void WriteFailureLog::setReportIntervalForTesting(std::chrono::milliseconds interval)
{
    reportIntervalMs().store(
        interval.count() > 0 ? interval.count()
                             : std::chrono::duration_cast<std::chrono::milliseconds>(reportInterval).count());
}

WriteFailureLog::WriteFailureLog(std::string owner, std::string rows, std::string source)
    : m_owner(std::move(owner))
    , m_rows(std::move(rows))
    , m_source(std::move(source))
{
}

WriteFailureLog::WriteFailureLog(std::string owner, std::string rows, int sourceId)
    : WriteFailureLog(std::move(owner), std::move(rows), std::to_string(sourceId))
{
}

void WriteFailureLog::failed(const std::string& reason, std::size_t kept)
{
    const auto now = std::chrono::steady_clock::now();
    ++m_failedWrites;
    if (!m_failing) {
        m_failing = true;
        m_start = now;
        m_lastReport = now;
        m_failedWrites = 1;
        m_failedSinceReport = 0;
        APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": writes of source " << m_source << " fail, " << kept << " "
                                         << m_rows << " kept and tried again at each write: " << reasonText(reason);
        return;
    }
    ++m_failedSinceReport;
    if (now - m_lastReport < std::chrono::milliseconds(reportIntervalMs().load())) {
        return;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": writes of source " << m_source << " still fail, "
                                     << m_failedSinceReport << " failed writes since the last report, " << kept << " "
                                     << m_rows << " not written kept: " << reasonText(reason);
    m_failedSinceReport = 0;
    m_lastReport = now;
}

void WriteFailureLog::succeeded(std::size_t written)
{
    if (!m_failing) {
        return;
    }
    m_failing = false;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count();
    APPKIT_LOG(SeverityLevel::INFO) << m_owner << ": writes of source " << m_source << " succeed again after "
                                    << seconds << " s and " << m_failedWrites << " failed writes, " << written << " "
                                    << m_rows << " written";
}

bool WriteFailureLog::failing() const
{
    return m_failing;
}

} // namespace qel::archive::store
