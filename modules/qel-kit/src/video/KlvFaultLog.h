#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qel::video::detector::klv {

// The ERROR records of one metadata stream's faults, at most one per period: a camera that sends a bad item
// sends it with every sample. A fault inside the period is counted, and the count goes with the next record.
// Safe from any thread.
class FaultLog
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds period{60};

    // source names the stream in every record.
    explicit FaultLog(std::string source, Clock clock = &std::chrono::steady_clock::now);

    // One fault, whose items are dropped; text says what it was.
    void report(const std::string& text);

private:
    std::mutex m_mutex;
    const std::string m_source;
    const Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastRecord;
    std::uint64_t m_unreported = 0;
};

} // namespace qel::video::detector::klv
