#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace qel::archive::store {

// The records of a writer's work while it fails for a cause that lasts (a database away or locked, a full disk, an
// I/O error, a table the server refuses), whatever the number of tries meanwhile: one ERROR with the reason when
// they start to fail, then at most one ERROR each reportInterval with the tries that failed since (and what is
// kept), and one INFO when one succeeds again. The database layer's own records of those tries are DEBUG
// (qel::db::QuietFailures around each). Every writer of the database (the stores, the segment rows, the recording
// intervals, the operators' queries) reports an outage through one of these. Any thread; calls are serialised.
class WriteFailureLog
{
public:
    static constexpr std::chrono::seconds reportInterval{60};
    // Tests only: shortens the interval for every log in the process from now on; zero restores it.
    static void setReportIntervalForTesting(std::chrono::milliseconds interval);

    // A store's: owner starts every record ("BroadcastDatabaseStore"); rows names what it keeps ("messages");
    // source names the source in the records ("writes of source <source>"), on one line.
    WriteFailureLog(std::string owner, std::string rows, std::string source);
    WriteFailureLog(std::string owner, std::string rows, int sourceId);

    // Another writer's: subject is what fails ("writes of the segment rows of ..."), tries what each try is
    // ("writes", "queries"); rows names what it keeps, or is empty when nothing is kept (a query is answered).
    struct Subject
    {
        std::string subject;
        std::string tries;
        std::string rows;
    };
    WriteFailureLog(std::string owner, Subject subject);

    // A try failed: reason is the first failure's text (empty when none was given), kept what now waits.
    void failed(const std::string& reason, std::size_t kept = 0);
    // A try succeeded and stored `written`; ends a run of failures with its INFO, and gives what the outage freed
    // back to the system (FreedMemory).
    void succeeded(std::size_t written = 0);
    bool failing() const;

private:
    std::string m_owner;
    std::string m_subject;
    std::string m_tries;
    std::string m_rows;
    mutable std::mutex m_mutex;
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastReport;
    std::size_t m_failedWrites = 0;
    std::size_t m_failedSinceReport = 0;
};

} // namespace qel::archive::store
