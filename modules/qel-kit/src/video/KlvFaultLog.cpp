/*
 * Thins out the error records of a stream by keeping the time of the last one and a count of the
 * faults since, both under one mutex.
 */
#include "video/KlvFaultLog.h"

#include "log/Logger.h"

#include <utility>

namespace qel::video::detector::klv {

using appkit::logger::SeverityLevel;

FaultLog::FaultLog(std::string source, Clock clock)
    : m_source(std::move(source))
    , m_clock(std::move(clock))
{
}

void FaultLog::report(const std::string& text)
{
    std::uint64_t unreported = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = m_clock();
        // A suppressed fault does not move m_lastRecord, so a constant stream of faults still gets
        // a record each period.
        if (m_lastRecord && now - *m_lastRecord < period) {
            ++m_unreported;
            return;
        }
        m_lastRecord = now;
        unreported = m_unreported;
        m_unreported = 0;
    }
    const std::string count = unreported > 0
        ? "; " + std::to_string(unreported) + " more faulty KLV items dropped since the last record"
        : std::string();
    APPKIT_LOG(SeverityLevel::ERROR) << "[" << m_source << "]: " << text << count;
}

} // namespace qel::video::detector::klv
