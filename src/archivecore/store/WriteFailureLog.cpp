/*
 * Turns a long run of failed writes into a few log records. The first failure opens an outage and
 * is logged at once, later ones are counted and summed up once per interval, and the first success
 * closes the outage with its length and totals. The state is guarded by the object's mutex; the
 * interval is shared by the whole process.
 */
#include "archivecore/store/WriteFailureLog.h"

#include "archivecore/store/FreedMemory.h"

#include "log/Logger.h"

#include <atomic>
#include <utility>

namespace qel::archive::store {

using appkit::logger::SeverityLevel;

namespace {

// Atomic because each log reads it under its own mutex, which does not protect it from a change
// made elsewhere.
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
    // Zero or a negative interval puts the default of 60,000 ms back.
    reportIntervalMs().store(
        interval.count() > 0 ? interval.count()
                             : std::chrono::duration_cast<std::chrono::milliseconds>(reportInterval).count());
}

// Source "7" gives records that speak of "writes of source 7".
WriteFailureLog::WriteFailureLog(std::string owner, std::string rows, std::string source)
    : WriteFailureLog(std::move(owner), Subject{"writes of source " + source, "writes", std::move(rows)})
{
}

WriteFailureLog::WriteFailureLog(std::string owner, std::string rows, int sourceId)
    : WriteFailureLog(std::move(owner), std::move(rows), std::to_string(sourceId))
{
}

WriteFailureLog::WriteFailureLog(std::string owner, Subject subject)
    : m_owner(std::move(owner))
    , m_subject(std::move(subject.subject))
    , m_tries(std::move(subject.tries))
    , m_rows(std::move(subject.rows))
{
}

// With a try each second and the interval of 60 s, the failure at second 0 is logged, those up to
// second 59 are only counted, and the one at second 60 reports 60 failed tries since the last
// report.
void WriteFailureLog::failed(const std::string& reason, std::size_t kept)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    ++m_failedWrites;
    if (!m_failing) {
        m_failing = true;
        m_start = now;
        m_lastReport = now;
        // Drops the total of an earlier outage: this failure is the first of the new one.
        m_failedWrites = 1;
        m_failedSinceReport = 0;
        if (m_rows.empty()) {
            APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": " << m_subject << " fail: " << reasonText(reason);
        } else {
            APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": " << m_subject << " fail, " << kept << " " << m_rows
                                             << " kept and tried again at each write: " << reasonText(reason);
        }
        // The opening failure stays out of m_failedSinceReport, as its own record has told it.
        return;
    }
    ++m_failedSinceReport;
    if (now - m_lastReport < std::chrono::milliseconds(reportIntervalMs().load())) {
        return;
    }
    if (m_rows.empty()) {
        APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": " << m_subject << " still fail, " << m_failedSinceReport
                                         << " failed " << m_tries << " since the last report: " << reasonText(reason);
    } else {
        APPKIT_LOG(SeverityLevel::ERROR) << m_owner << ": " << m_subject << " still fail, " << m_failedSinceReport
                                         << " failed " << m_tries << " since the last report, " << kept << " "
                                         << m_rows << " not written kept: " << reasonText(reason);
    }
    m_failedSinceReport = 0;
    m_lastReport = now;
}

void WriteFailureLog::succeeded(std::size_t written)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    // The usual case of a success with no outage before it: no record, and no memory give-back
    // asked.
    if (!m_failing) {
        return;
    }
    m_failing = false;
    // What the outage kept waiting is written or let go by now: the allocator would keep its pages.
    FreedMemory::noteOutageOver();
    // Whole seconds, cut off: an outage of 90.9 s is told as 90 s.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count();
    if (m_rows.empty()) {
        APPKIT_LOG(SeverityLevel::INFO) << m_owner << ": " << m_subject << " succeed again after " << seconds
                                        << " s and " << m_failedWrites << " failed " << m_tries;
    } else {
        APPKIT_LOG(SeverityLevel::INFO) << m_owner << ": " << m_subject << " succeed again after " << seconds
                                        << " s and " << m_failedWrites << " failed " << m_tries << ", " << written
                                        << " " << m_rows << " written";
    }
}

// True from the first failure until the next success, however long no try is made in between.
bool WriteFailureLog::failing() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_failing;
}

} // namespace qel::archive::store
