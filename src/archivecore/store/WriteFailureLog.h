#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace qel::archive::store {

// The records of a store's writes while they fail for a cause that lasts (a full disk, an I/O error, a table the
// server refuses), whatever the number of writes tried meanwhile: one ERROR with the reason when they start to
// fail, then at most one ERROR each reportInterval with the writes that failed since and what is kept, and one
// INFO when a write succeeds again. The database layer's own records of those writes are DEBUG
// (qel::db::QuietFailures around each write). On the store's thread.
class WriteFailureLog
{
public:
    static constexpr std::chrono::seconds reportInterval{60};
    // Tests only: shortens the interval for every log in the process from now on; zero restores it.
    static void setReportIntervalForTesting(std::chrono::milliseconds interval);

    // owner starts every record ("BroadcastDatabaseStore"); rows names what it keeps ("messages"); source names
    // the source in the records, on one line.
    WriteFailureLog(std::string owner, std::string rows, std::string source);
    WriteFailureLog(std::string owner, std::string rows, int sourceId);

    // A write failed: reason is the first failure's text (empty when none was given), kept what now waits.
    void failed(const std::string& reason, std::size_t kept);
    // A write succeeded and stored `written`; ends a run of failures with its INFO.
    void succeeded(std::size_t written);
    bool failing() const;

private:
    std::string m_owner;
    std::string m_rows;
    std::string m_source;
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastReport;
    std::size_t m_failedWrites = 0;
    std::size_t m_failedSinceReport = 0;
};

} // namespace qel::archive::store
